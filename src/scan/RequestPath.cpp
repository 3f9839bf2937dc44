#include "scan/RequestPath.h"

#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/URL.h"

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

} // namespace

std::optional<std::string> canonicalRequestPath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return std::string(path);
  }
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  const std::vector<std::string_view> components = componentsOf(path);
  for (std::size_t existing = components.size();; --existing) {
    std::string prefix;
    for (std::size_t i = 0; i < existing; ++i) {
      prefix += '/';
      prefix += components[i];
    }
    const auto canonical = fileSystem.canonicalURL(URL::fileURL(prefix.empty() ? "/" : prefix));
    if (!canonical) {
      if (existing > 0 && namesNothing(canonical.error())) {
        continue;
      }
      return std::nullopt;
    }
    std::string result = canonical->path();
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
}

} // namespace lmr
