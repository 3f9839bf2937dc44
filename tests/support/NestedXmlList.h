#pragma once

#include <string>

namespace lmr::test {

// An XML property list of `depth` arrays each holding the next, the innermost holding `true`:
// `true` lies `depth` levels below the top array.
inline std::string nestedXmlList(int depth) {
  std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  bytes.reserve(bytes.size() + static_cast<std::size_t>(depth) * 15 + 32);
  for (int level = 0; level < depth; ++level) {
    bytes += "<array>";
  }
  bytes += "<true/>";
  for (int level = 0; level < depth; ++level) {
    bytes += "</array>";
  }
  return bytes + "</plist>\n";
}

} // namespace lmr::test
