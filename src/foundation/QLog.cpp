#include "foundation/QLog.h"

#include "dispatch/Queue.h"
#include "foundation/ConsoleLogger.h"
#include "foundation/FileLogger.h"
#include "foundation/LogBacklog.h"
#include "foundation/LogLine.h"
#include "foundation/UidLogBudget.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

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

// Lines are composed off the caller's thread, one after the other: in the order they were
// logged, and on one thread however fast they come. Never destroyed: lines may still be composed
// while the process exits.
dispatch::Queue& composingQueue() {
  static auto* const queue = new std::shared_ptr(
      dispatch::Queue::serial("com.northwick.QLog.composing", dispatch::QoS::background));
  return **queue;
}

// What a line costs beyond its message: the prefix, the date and the queues' bookkeeping.
constexpr std::size_t lineOverhead = 128;

// Runs `compose` on the composing queue; it gets the prefix and gives the finished line. A
// line of about `bytes` bytes that finds the backlog full is dropped; the next line admitted
// says how many were.
template <class Compose>
void submit(const std::source_location& site, std::size_t bytes, Compose compose) {
  // admittedHere() took the least a line costs; a longer one pays for the rest now.
  if (const std::optional<uid_t> uid = UidLogScope::current();
      uid && bytes > UidLogBudget::minimumLineCost) {
    UidLogBudget::shared().charge(*uid, bytes - UidLogBudget::minimumLineCost);
  }
  const std::string_view tag = threadTag();
  LogBacklog& backlog = LogBacklog::shared();
  const std::optional<LogBacklog::Ticket> ticket = backlog.open(bytes + lineOverhead);
  if (!ticket) {
    return;
  }
  const std::size_t dropped = backlog.takeDroppedLines();
  composingQueue().async(
      [tag, site, compose = std::move(compose), &backlog, ticket = *ticket, dropped] {
        const LogBacklog::Work work(backlog, ticket);
        if (dropped > 0) {
          output(linePrefix(tag, site) + std::to_string(dropped) +
                 " log lines were dropped: lines came faster than the log could take them");
        }
        output(oneLine(compose(linePrefix(tag, site))));
      });
}

} // namespace

void submitGeneric(std::string debugText, const std::source_location& site) {
  const std::size_t bytes = debugText.size();
  submit(site, bytes, [debugText = std::move(debugText)](std::string prefix) {
    return std::move(prefix) + debugText;
  });
}

void submitFormat(std::string_view format, std::vector<std::string> arguments,
                  const std::source_location& site) {
  std::size_t bytes = format.size();
  for (const std::string& argument : arguments) {
    bytes += argument.size();
  }
  // Only the caller's format is formatted: a "%" in a file or function name stays text.
  submit(site, bytes,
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

bool admittedHere() {
  const std::optional<uid_t> uid = UidLogScope::current();
  return !uid || *uid == 0 || uidMayLog(*uid, 0);
}

void decideAgainForTesting() {
  flush();
  FileLogger::forgetSharedLogger();
  // The log decided next is another file, with the uids' shares of it whole.
  UidLogBudget::shared().fileRotated();
  decision.store(Decision::undecided, std::memory_order_release);
}

void flush() {
  LogBacklog& backlog = LogBacklog::shared();
  backlog.waitForWorkBefore(backlog.mark());
}

} // namespace lmr::logging
