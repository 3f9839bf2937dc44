/*
 * Reads the whole file in binary mode by streaming its buffer into a string.
 */
#include "support/FileContents.h"

#include <fstream>
#include <sstream>

namespace lmr::test {

std::string contentsOf(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return std::move(content).str();
}

} // namespace lmr::test
