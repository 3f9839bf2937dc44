#pragma once

#include <string>

namespace lmr::test {

// The bytes of the file at `path`; empty when it cannot be read.
std::string contentsOf(const std::string& path);

} // namespace lmr::test
