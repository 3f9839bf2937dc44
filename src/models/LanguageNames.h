#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace lmr {

// Language code and English name of every language the localisation clean-up knows, in the
// order of the table (no code and no name occurs twice).
const std::array<std::pair<std::string_view, std::string_view>, 111>& languageNameTable();

} // namespace lmr
