#pragma once

#include "platform/DirectoryWalk.h"
#include "platform/FileStatus.h"
#include "platform/ItemKind.h"

#include <functional>
#include <string_view>
#include <system_error>

namespace lmr::platform {

// How much a walk reads of each entry.
enum class WalkDetail {
  names,      // names and kinds only, as the folder listing gives them
  fileStatus, // also one examination of every entry that is not a folder
};

// One entry of a walk. The views are valid only during the visit.
struct FileWalkEntry {
  std::string_view path; // host path: the walked folder's canonical path, "/", the names below
  std::string_view name; // the last component
  ItemKind kind = ItemKind::none;
  // WalkDetail::fileStatus, entries that are not folders: what the examination gave, or none with
  // `error` set when it failed.
  const FileStatus* status = nullptr;
  std::error_code error;
};

// What a walk tells one of its threads' visitors. A walk runs on several threads at once and
// gives each thread a visitor of its own, so a visitor needs no lock for what it keeps.
class FileWalkVisitor {
public:
  virtual ~FileWalkVisitor() = default;
  // Every entry below the walked folder, hidden ones and links included; a folder is entered when
  // this gives `proceed`, and `stop` ends the whole walk as soon as every thread notices it.
  virtual WalkControl entry(const FileWalkEntry& entry) = 0;
  // A folder that was visited and could not be opened or listed: its contents are left out.
  virtual void folderFailure(std::string_view path, std::error_code error) = 0;
};

// Gives the visitor of a new walking thread; called once per thread, never at the same time. The
// visitor must stay alive until the walk returns.
using FileWalkVisitorMaker = std::function<FileWalkVisitor&()>;

} // namespace lmr::platform
