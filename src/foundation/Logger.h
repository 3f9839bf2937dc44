#pragma once

#include <concepts>
#include <memory>
#include <string>

namespace lmr {

// A sink for finished log lines.
class Logger {
public:
  virtual ~Logger() = default;
  // Writes one finished line. Must not block the caller on input or output.
  virtual void log(std::string message) = 0;
};

// Every kind of sink also answers, through a static sharedLogger(), its process-wide instance,
// or none when that kind is not available in this process.
template <class Kind>
concept LoggerKind = std::derived_from<Kind, Logger> && requires {
  { Kind::sharedLogger() } -> std::convertible_to<std::shared_ptr<Logger>>;
};

} // namespace lmr
