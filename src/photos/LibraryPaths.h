#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace lmr::photos {

// The checks that keep a Photos library repair, which runs as root, inside the library of the
// user whose files were scanned. Each refusal is a sentence for the log; nothing means the path
// passed.

// A library root is an absolute path without "." or ".." components, whose last component ends
// in "photoslibrary", naming a real folder (not a link) owned by `owner`.
std::expected<void, std::string> checkLibraryRoot(const std::string& root, uid_t owner);

// The file of a database as it was checked, to be compared with what was opened.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A database is a regular file with one name (not a link, not hard-linked from elsewhere)
// owned by `owner`.
std::expected<FileIdentity, std::string> checkedDatabaseFile(const std::string& path, uid_t owner);

// Not empty, no "/" and no NUL, and neither "." nor "..".
bool isSinglePathComponent(std::string_view text);

// The item root + suffix ("/a/b") may be handed back for removal when no component of the
// suffix is "." or "..", and every folder between the root and the item that exists is a real
// folder, not a link that would lead the removal elsewhere.
std::expected<void, std::string> checkInsideLibrary(const std::string& root,
                                                    std::string_view suffix);

} // namespace lmr::photos
