#pragma once

#include <string_view>

namespace lmr {

class MacroConstantsProvider {
public:
  static constexpr std::string_view lmrVersionString() { return "1.0.63"; }
};

} // namespace lmr
