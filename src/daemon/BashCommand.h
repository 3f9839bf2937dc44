#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lmr {

// The programs Process::execute can start.
enum class BashCommand {
  launchctl,
  killAll,
  custom,
};

// The program each command starts, as the start of its argument vector: the program's
// absolute path and any options that always go with it. The process has one table; tests
// replace it with programs of their own.
struct BashCommandPrograms {
  std::vector<std::string> launchctl;
  std::vector<std::string> killAll;
  std::vector<std::string> custom;

  const std::vector<std::string>& of(BashCommand command) const;

  // The programs of this platform.
  static BashCommandPrograms platformDefault();
  static BashCommandPrograms current();
  static void setCurrent(BashCommandPrograms programs);
};

} // namespace lmr
