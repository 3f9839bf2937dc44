/*
 * Resolves "." and ".." lexically, one component at a time, and collapses repeated slashes. For
 * example, "/a/./b/../c" gives "/a/c", "/.." gives "/", and "a/../.." gives "..".
 */
#include "models/StandardizedPath.h"

#include <vector>

namespace lmr {

std::string standardizedPath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The loop runs while `start` is at most the size, so the last component is handled even when no
  // slash follows it. An empty component from a trailing slash is then dropped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
      } else if (!absolute) {
        components.push_back(component);
      }
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) {
      result += '/';
    }
    result += components[i];
  }
  return result;
}

} // namespace lmr
