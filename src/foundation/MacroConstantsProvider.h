#pragma once

#include <string_view>

namespace lmr {

// LMR_VERSION is the project's version, set by the build.
class MacroConstantsProvider {
public:
  static constexpr std::string_view lmrVersionString() { return LMR_VERSION; }
};

} // namespace lmr
