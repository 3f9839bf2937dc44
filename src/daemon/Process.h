#pragma once

#include "daemon/BashCommand.h"

#include <optional>
#include <string>
#include <vector>

namespace lmr {

// What a program wrote: each stream decoded as UTF-8, none when it wrote nothing there (or
// bytes that are not UTF-8).
struct ProcessExecution {
  std::optional<std::string> output;
  std::optional<std::string> errorDescription;
};

struct Process {
  // Starts the program of `command` with `arguments` after its own (none when absent) as one
  // argument vector, never through a shell, and waits for it to end; both of its outputs are
  // read while it runs. The exit status is not looked at. A program that cannot be started is
  // logged and gives (none, none).
  static ProcessExecution execute(BashCommand command,
                                  const std::optional<std::vector<std::string>>& arguments);
};

} // namespace lmr
