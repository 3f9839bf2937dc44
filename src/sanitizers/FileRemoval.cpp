#include "sanitizers/FileRemoval.h"

#include "platform/FileSystem.h"
#include "platform/Platform.h"

#include <system_error>

namespace lmr {

std::optional<URL> purgeKeyURL(const std::string& key) {
  if (auto url = URL::fromString(key)) {
    return url;
  }
  if (key.starts_with('/') && key.find('\0') == std::string::npos) {
    return URL::fileURL(key);
  }
  return std::nullopt;
}

std::optional<std::string> removeFoundFile(const URL& file, Removal removal) {
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  const platform::ItemKind kind = fileSystem.kind(file);
  if (kind == platform::ItemKind::none) {
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
  }
  if (kind != platform::ItemKind::regularFile) {
    return "it is no longer a regular file";
  }
  const URL folder = file.deletingLastPathComponent();
  const std::string name = file.lastPathComponent();
  if (removal == Removal::deletePermanently) {
    if (const std::error_code error = fileSystem.removeChild(folder, name)) {
      return error.message();
    }
    return std::nullopt;
  }
  const auto canonicalFolder = fileSystem.canonicalURL(folder);
  if (!canonicalFolder) {
    return canonicalFolder.error().message();
  }
  if (const auto moved = fileSystem.moveToTrash(canonicalFolder->appendingPathComponent(name));
      !moved) {
    return moved.error().message();
  }
  return std::nullopt;
}

} // namespace lmr
