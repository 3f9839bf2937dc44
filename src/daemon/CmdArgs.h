#pragma once

#include "foundation/RawValue.h"

#include <string_view>

namespace lmr {

// The words the daemon recognises as its first command-line argument. The daemon takes no
// options: any argument makes it log the word and exit.
enum class CmdArgs {
  backgroundScan,
  help,
  unknown,
};

constexpr RawValueTable<CmdArgs, 3> rawValueTable(CmdArgs) {
  return {{{CmdArgs::backgroundScan, "backgroundScan"},
           {CmdArgs::help, "help"},
           {CmdArgs::unknown, "unknown"}}};
}

// Never fails: a text that is not exactly "backgroundScan" or "help" is `unknown`.
constexpr CmdArgs cmdArgsFromValue(std::string_view value) {
  const auto recognised = fromRawValue<CmdArgs>(value);
  return recognised && *recognised != CmdArgs::unknown ? *recognised : CmdArgs::unknown;
}

} // namespace lmr
