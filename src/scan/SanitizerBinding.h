#pragma once

#include "foundation/ScanSubGroupName.h"
#include "sanitizers/Sanitizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lmr {

// How a sub-group drives its cleaner and which of its found fields the cleaner fills. A kind
// stands for the classes of one row: duplicates (DuplicateSanitizer), bigFiles
// (BigFilesSanitizer), applications (AppsSanitizer), languages (the two localisation cleaners),
// memory (MemorySanitizer), folders (every other cleaner).
enum class SanitizerKind { duplicates, bigFiles, applications, languages, memory, folders };

// A sub-group's cleaner before it exists: its kind, and how to build it for the user and folder
// the sub-group was made for. Building is left to the first scan or purge because some cleaners
// walk the disk while they are built (the user cache and log cleaners list every sandbox
// container), and a sub-group restored from the store to be merged or reported needs only the
// kind. `build` gives none when the cleaner cannot be made after all.
struct SanitizerBinding {
  SanitizerKind kind = SanitizerKind::folders;
  std::function<std::shared_ptr<Sanitizer>()> build;
};

// The binding table: the cleaner `name` calls for, made for `userName` and `path`. None for
// "Development junk" (logged) and for the cleaners of a user when `userName` is empty. The two
// localisation cleaners and the applications cleaner are made for any user name, an empty one
// included. The duplicates and big-files cleaners search `path` alone, and nothing when `path`
// is not absolute: an empty path must not stand for the daemon's working folder.
std::optional<SanitizerBinding> sanitizerBinding(IPCShared::ScanSubGroupName name,
                                                 const std::string& userName,
                                                 const std::string& path);

} // namespace lmr
