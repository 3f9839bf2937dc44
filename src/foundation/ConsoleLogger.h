#pragma once

#include "foundation/Logger.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// Writes lines to the system log. It is the second sink kind of the logging unit but no program
// installs it, so sharedLogger() is always none and no line reaches it.
class ConsoleLogger final : public Logger {
public:
  static std::shared_ptr<ConsoleLogger> sharedLogger();

  void log(std::string message) override;

  // The texts one line is written as: pieces of at most 1024 characters, the last one ending
  // in "\n"; none for an empty line.
  static std::vector<std::string> systemLogPieces(std::string_view line);
};

static_assert(LoggerKind<ConsoleLogger>);

} // namespace lmr
