#include "scan/RequestPath.h"

#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/URL.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace lmr {

namespace {

std::vector<std::string_view> componentsOf(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      components.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return components;
}

// Nothing there, or a plain file where a folder should be: the rest of the path names nothing.
bool namesNothing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// The canonical form of the first `existing` components followed by the others as given.
std::optional<std::string> withTheRest(const std::string& canonical,
                                       const std::vector<std::string_view>& components,
                                       std::size_t existing) {
  std::string result = canonical;
  for (std::size_t i = existing; i < components.size(); ++i) {
    if (components[i] == "..") {
      return std::nullopt;
    }
    if (components[i] == ".") {
      continue;
    }
    if (result.back() != '/') {
      result += '/';
    }
    result += components[i];
  }
  return result;
}

} // namespace

std::optional<std::string> canonicalRequestPath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return std::string(path);
  }
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  const auto whole = fileSystem.locatedCanonicalURL(URL::fileURL(std::string(path)));
  if (whole) {
    return whole->path();
  }
  if (!namesNothing(whole.error().error)) {
    return std::nullopt;
  }
  // Every leading part that holds the failing component and one after it fails as the whole
  // did. The part that ends with it may exist (a plain file with more after it); the part
  // before it does, unless the tree changed meanwhile.
  const std::vector<std::string_view> components = componentsOf(path);
  const std::size_t failed = std::min(whole.error().component, components.size());
  for (const std::size_t existing : {failed + 1, failed}) {
    if (existing > components.size()) {
      continue;
    }
    std::string prefix;
    for (std::size_t i = 0; i < existing; ++i) {
      prefix += '/';
      prefix += components[i];
    }
    const auto canonical = fileSystem.canonicalURL(URL::fileURL(prefix.empty() ? "/" : prefix));
    if (canonical) {
      return withTheRest(canonical->path(), components, existing);
    }
    if (existing == 0 || !namesNothing(canonical.error())) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

} // namespace lmr
