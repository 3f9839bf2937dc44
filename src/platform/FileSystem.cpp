/*
 * Gives FileSystemErrc its own std::error_category, so its values can be returned as
 * std::error_code and logged through message(). make_error_code is found by argument-dependent
 * lookup when an enumerator converts to error_code.
 */
#include "platform/FileSystem.h"

#include <string>

namespace lmr::platform {

namespace {

class FileSystemCategory final : public std::error_category {
public:
  const char* name() const noexcept override { return "lmr.filesystem"; }
  std::string message(int code) const override {
    switch (static_cast<FileSystemErrc>(code)) {
    case FileSystemErrc::ownerUnknown:
      return "The owner of the item has no account, so it has no Trash";
    case FileSystemErrc::trashNameExhausted:
      return "No free name for the item in the Trash";
    case FileSystemErrc::untrustedLink:
      return "The path passes through a symbolic link that another user could have made";
    case FileSystemErrc::notProtected:
      return "The file is not a regular file that only root or this program's user can change";
    case FileSystemErrc::notWhatWasFound:
      return "The item is no longer the one that was found there";
    case FileSystemErrc::kindChanged:
      return "The item is no longer of the kind that was found there";
    case FileSystemErrc::beyondReach:
      return "The user it is done for could not reach the item by itself";
    case FileSystemErrc::contentRefused:
      return "The check of its content refused its removal";
    }
    // Reached for a code that names no enumerator, such as 0.
    return "Unknown file system error";
  }
};

} // namespace

const std::error_category& fileSystemCategory() {
  // One function-local static, built once on first use; error_code compares categories by address,
  // so every code must share this instance.
  static const FileSystemCategory category;
  return category;
}

std::error_code make_error_code(FileSystemErrc code) {
  return {static_cast<int>(code), fileSystemCategory()};
}

} // namespace lmr::platform
