/*
 * Finds a named resource by building "<bundle>/Contents/Resources/<name>[.<extension>]" and
 * checking that something exists there. It also reads one text value from a bundle's
 * Contents/Info.plist through the given PropertyList reader.
 */
#include "platform/Bundle.h"

#include "platform/PropertyList.h"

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
  // lstat does not follow a final link, so a dangling link still counts as found. Only a real
  // folder, not a link to one, gives a directory URL.
  if (lstat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return URL::fileURL(path, S_ISDIR(status.st_mode));
}

std::optional<std::string> infoPlistString(const URL& bundleFolder, std::string_view key,
                                           const PropertyList& propertyList) {
  const auto info = propertyList.read(URL::fileURL(bundleFolder.path() + "/Contents/Info.plist"));
  if (!info || !info->is_object()) {
    return std::nullopt;
  }
  // A missing key and a non-string value both give none; a number under the key is not turned into
  // text.
  const auto found = info->find(std::string(key));
  if (found == info->end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

} // namespace lmr::platform
