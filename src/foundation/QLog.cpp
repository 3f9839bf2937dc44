#include "foundation/QLog.h"

#include "dispatch/Queue.h"
#include "foundation/ConsoleLogger.h"
#include "foundation/FileLogger.h"
#include "foundation/LogBacklog.h"
#include "foundation/LogLine.h"

#include <atomic>
#include <memory>

namespace lmr::logging {

namespace {

// Hands a finished line to the first sink kind that is available; with none it is dropped.
void output(std::string line) {
  if (const std::shared_ptr<Logger> sink = FileLogger::sharedLogger()) {
    sink->log(std::move(line));
  } else if (const std::shared_ptr<Logger> console = ConsoleLogger::sharedLogger()) {
    console->log(std::move(line));
  }
}

enum class Decision : unsigned char { undecided, logs, silent };

// Whether this process logs; undecided until the first line (and, in tests, after
// decideAgainForTesting()).
std::atomic<Decision> decision{Decision::undecided};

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
  // After the first call this is one atomic read. The sinks decide once themselves, so callers
  // racing on the first call all arrive at the same answer.
  Decision decided = decision.load(std::memory_order_acquire);
  if (decided == Decision::undecided) {
    const bool anySink =
        FileLogger::sharedLogger() != nullptr || ConsoleLogger::sharedLogger() != nullptr;
    decided = anySink ? Decision::logs : Decision::silent;
    decision.store(decided, std::memory_order_release);
  }
  return decided == Decision::logs;
}

void decideAgainForTesting() {
  flush();
  FileLogger::forgetSharedLogger();
  decision.store(Decision::undecided, std::memory_order_release);
}

void flush() {
  LogBacklog& backlog = LogBacklog::shared();
  backlog.waitForWorkBefore(backlog.mark());
}

} // namespace lmr::logging
