#pragma once

#include "platform/FoundFile.h"

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lmr::photos {

// The checks that keep a Photos library repair, which runs as root, inside the library of the
// user whose files were scanned. Each refusal is a sentence for the log; nothing means the path
// passed.

// A library root is an absolute path without "." or ".." components, whose last component ends
// in "photoslibrary".
std::expected<void, std::string> checkLibraryPath(const std::string& root);

// A library folder held open: what it is and who owns it.
struct LibraryFolder {
  platform::FileIdentity identity;
  uid_t owner = 0;
};

// The library, held open at `folder`, must be a folder, owned by `owner` when one is given.
std::expected<LibraryFolder, std::string> checkLibraryFolder(int folder,
                                                             std::optional<uid_t> owner);

// The item at `relativePath` ("/database/photos.db") below the library held open at `library`,
// examined without following a link anywhere on the way; none when it cannot be examined.
std::optional<platform::FileIdentity> identityBelow(int library, std::string_view relativePath);

// A database at `relativePath` below the library held open at `library` is a regular file with
// one name (not a link, not hard-linked from elsewhere) owned by `owner`, that neither its group
// nor others may write, reached without
// following a link anywhere on the way. Gives its identity, to be compared with what was opened.
std::expected<platform::FileIdentity, std::string>
checkedDatabaseFile(int library, std::string_view relativePath, uid_t owner);

// No one but `owner` (and root) may change the library held open at `library`, the folders from
// it down to `relativeFolder` ("/database"), and what lies in them: each is owned by `owner` or
// root and neither its group nor others may write it, as sshd's StrictModes judges a user's
// files. A folder on the way that does not exist has nothing to judge. Gives why not.
std::expected<void, std::string>
checkOnlyOwnerMayChange(int library, std::string_view relativeFolder, uid_t owner);

// No one but `owner` (and root) may change the item at `relativeItem` ("/resources/a") below the
// library held open at `library`, nor what it holds, so that removing it removes nothing another
// user put there: the library and the folders down to the item pass checkOnlyOwnerMayChange,
// and the item and everything below it (walked at `itemPath`, the path the item is reached by)
// are owned by `owner` or root, each folder of them writable by neither its group nor others. An
// item that is not there has nothing to judge. Gives why not.
std::expected<void, std::string> checkOnlyOwnerMayChangeItem(int library,
                                                             std::string_view relativeItem,
                                                             const std::string& itemPath,
                                                             uid_t owner);

// The identity of what `path` names, its last component examined as itself; none when it cannot
// be examined.
std::optional<platform::FileIdentity> identityAtPath(const std::string& path);

// Not empty, no "/" and no NUL, and neither "." nor "..".
bool isSinglePathComponent(std::string_view text);

// The item root + suffix ("/a/b") may be handed back for removal when no component of the
// suffix is "." or "..", and every folder between the root and the item that exists is a real
// folder, not a link that would lead the removal elsewhere.
std::expected<void, std::string> checkInsideLibrary(const std::string& root,
                                                    std::string_view suffix);

} // namespace lmr::photos
