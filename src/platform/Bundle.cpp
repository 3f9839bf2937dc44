#include "platform/Bundle.h"

#include <string>
#include <sys/stat.h>

namespace lmr::platform {

std::optional<URL> Bundle::urlForResource(std::string_view name, std::string_view extension) const {
  const std::optional<URL> bundle = bundleURL();
  if (!bundle || name.empty()) {
    return std::nullopt;
  }
  std::string path = bundle->path();
  path.append("/Contents/Resources/").append(name);
  if (!extension.empty()) {
    path.append(".").append(extension);
  }
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return URL::fileURL(path, S_ISDIR(status.st_mode));
}

} // namespace lmr::platform
