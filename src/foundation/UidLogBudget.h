#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "dispatch/TaskContext.h"

namespace lmr {

// What one uid's traffic and work (its connections, its requests, the scans and purges they
// start, on the daemon's socket and on the agent link) may write to the log, so that no uid can
// rotate earlier lines out of it. Two bounds, each line costing its bytes and at least
// minimumLineCost (a short line still costs its date and source):
// - a rate: a bucket of bytes per uid, `burst` at once and then `bytesPerSecond`;
// - shares of the log file being written: each uid at most `perUid` bytes of it, all uids
//   together at most `allUids`. Both are a small part of the size at which the file rotates, so
//   that the uids, one or many, can never fill a file: only lines said for no bounded uid rotate
//   it, and a uid's flood costs their record at most allUids of each file. A uid past its share
//   leaves every other uid its own; the shares are whole again when the file rotates.
// Lines past either bound are not logged but counted, and the count is said in one line at
// most once a minute, within a share of its own (`counts`): past it the count waits for the next
// file. Root's traffic is not bounded; nor is that of any peer the daemon trusts with the whole
// log, whose lines it says in no uid's scope (UidLogScope). Thread-safe; the time is given by
// the caller, on the monotonic line.
class UidLogBudget {
public:
  using Uptime = std::chrono::steady_clock::time_point;
  static constexpr std::size_t minimumLineCost = 256;
  static constexpr std::chrono::minutes leftOutSaidEvery{1};

  // Bytes of one log file, as above.
  struct FileShares {
    std::size_t perUid;
    std::size_t allUids;
    std::size_t counts;
  };

  UidLogBudget(std::size_t burst, std::size_t bytesPerSecond, FileShares shares)
      : burst_(static_cast<double>(burst)), bytesPerSecond_(static_cast<double>(bytesPerSecond)),
        shares_(shares) {}

  // The daemon's budget: 256 KiB at once, 64 KiB a second; of each 50 MiB log file 800 KiB per
  // uid, 6.25 MiB for all uids and 800 KiB of counts.
  static UidLogBudget& shared();
  static const FileShares sharedFileShares;

  // Whether a line of `bytes` said for `uid`'s traffic may be logged at `now`; counted when not.
  // When lines of the uid were left out and a minute has passed since the first of them, their
  // count is logged first.
  bool allows(uid_t uid, std::size_t bytes, Uptime now);
  // Logs the count of every uid whose left-out lines have waited a minute, as allows() does
  // with the uid's next line, so that a uid that goes quiet after a flood has its count said
  // all the same. Gives when to call it again: when the next count is due (a minute from now
  // for one past the counts' share), none while no line waits to be counted.
  std::optional<Uptime> sayLeftOut(Uptime now);
  // Takes `bytes` more from the uid's bucket and shares for a line already allowed, once its
  // text is known; they may go past their bounds, and the uid's next lines wait until they have
  // room again.
  void charge(uid_t uid, std::size_t bytes);
  // Whether a line the daemon says about a uid's work as a whole (what a scan left out) may take
  // `bytes` of the counts' share, past the uid's own bounds; taken when it may.
  bool allowsSummary(std::size_t bytes);
  // The log has moved on to a new file: the shares of the file start again.
  void fileRotated();

private:
  struct Account {
    double tokens;
    Uptime updated;
    std::size_t fileBytes = 0;
    std::size_t leftOut = 0;
    Uptime leftOutSince{};
  };
  // Forgets the uids whose buckets are full, that have nothing left to say and no part of the
  // file's share.
  void forgetIdle(Uptime now);
  // Under the lock: the count of the account's left-out lines, taken to be said, when it is due
  // at `now` and the counts' share has room for it.
  std::optional<std::size_t> takeDueCount(Account& account, Uptime now);

  const double burst_;
  const double bytesPerSecond_;
  const FileShares shares_;
  std::mutex mutex_;
  std::map<uid_t, Account> accounts_;
  // Past this many accounts the idle ones are forgotten.
  std::size_t sweptAbove_ = 256;
  std::size_t allUidsBytes_ = 0;
  std::size_t countBytes_ = 0;
};

// UidLogBudget::shared().allows at the time of the platform's clock. A line it leaves out sets a
// timer on that clock, if none is set, that says the shared budget's counts as they come due
// (sayLeftOut), so each is said about a minute after the first line it counts.
bool uidMayLog(uid_t uid, std::size_t bytes);

// Logs `line`, a summary of the work of the uid this thread works for (UidLogScope), within the
// counts' share of the shared budget instead of the uid's own: the uid's own lines may all have
// been left out by then, and what the daemon left out of its work must still be said. Outside a
// uid's scope, or in root's, it is logged as any line.
void logSummaryOfUidsWork(const std::string& line);

// While it lives, every line this thread logs is said for `uid`'s traffic and passes through
// the uid's shared budget, which is asked before the line's arguments are turned into text. The
// scope goes with the work the thread hands to a queue (dispatch::TaskContext) and to the
// threads a scan fans out to, so a connection of a bounded peer holds one wherever it works for
// it and the lines of its reads, its writes, the handling of its requests and the scans and
// purges they start are all bounded. Scopes nest; one of no uid lifts the bound of the scope
// around it: the daemon's own lines, said while it works for a uid, are said in one.
class UidLogScope {
public:
  explicit UidLogScope(std::optional<uid_t> uid);
  UidLogScope(const UidLogScope&) = delete;
  UidLogScope& operator=(const UidLogScope&) = delete;

  // The uid whose traffic this thread's lines are said for, if any.
  static std::optional<uid_t> current();

private:
  dispatch::TaskContext context_;
};

} // namespace lmr
