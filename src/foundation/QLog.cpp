#include "foundation/QLog.h"

#include "dispatch/Queue.h"
#include "foundation/ConsoleLogger.h"
#include "foundation/FileLogger.h"
#include "foundation/LogBacklog.h"
#include "foundation/LogLine.h"

namespace lmr::logging {

namespace {

// Hands a finished line to the first sink kind that is available; with none it is dropped.
void output(std::string line) {
  if (Logger* sink = FileLogger::sharedLogger()) {
    sink->log(std::move(line));
  } else if (Logger* console = ConsoleLogger::sharedLogger()) {
    console->log(std::move(line));
  }
}

// Runs `compose` on the background queue; it gets the prefix and gives the finished line.
template <class Compose> void submit(const std::source_location& site, Compose compose) {
  const std::string_view tag = threadTag();
  LogBacklog& backlog = LogBacklog::shared();
  const LogBacklog::Ticket ticket = backlog.open();
  dispatch::Queue::global(dispatch::QoS::background)
      ->async([tag, site, compose = std::move(compose), &backlog, ticket] {
        const LogBacklog::Work work(backlog, ticket);
        output(compose(linePrefix(tag, site)));
      });
}

} // namespace

void submitGeneric(std::string debugText, const std::source_location& site) {
  submit(site, [debugText = std::move(debugText)](std::string prefix) {
    return std::move(prefix) + debugText;
  });
}

void submitFormat(std::string_view format, std::vector<std::string> arguments,
                  const std::source_location& site) {
  // Only the caller's format is formatted: a "%" in a file or function name stays text.
  submit(site,
         [format = std::string(format), arguments = std::move(arguments)](std::string prefix) {
           return std::move(prefix) + formatMessage(format, arguments);
         });
}

bool enabled() {
  // The sinks themselves are decided once, so the answer cannot change; after the first call
  // this is the read of an initialised static.
  static const bool anySink =
      FileLogger::sharedLogger() != nullptr || ConsoleLogger::sharedLogger() != nullptr;
  return anySink;
}

void flush() {
  LogBacklog& backlog = LogBacklog::shared();
  backlog.waitForWorkBefore(backlog.mark());
}

} // namespace lmr::logging
