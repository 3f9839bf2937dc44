#include "foundation/UidLogBudget.h"

#include "foundation/FileLogger.h"
#include "foundation/LogBacklog.h"
#include "foundation/QLog.h"
#include "foundation/Timer.h"
#include "platform/Clock.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lmr {

namespace {

constexpr std::size_t kSweptAtLeastAbove = 256;

void sayLeftOutOf(uid_t uid, std::size_t count) {
  // Said for no uid: the count must not be refused by the very budget it reports on.
  const UidLogScope unbounded(std::nullopt);
  QLog("uid %@ sent more than the log takes: %@ lines about its connections, requests and work "
       "were left out",
       uid, count);
}

// Says the shared budget's counts as they come due, on a timer of the platform's clock: without
// it a count would wait for its uid's next line, which a uid that floods and then goes quiet
// never sends. Set when a count starts to wait and none is set on that clock, set again by each
// tick while counts wait. Never destroyed, as the shared budget.
class LeftOutTick {
public:
  static LeftOutTick& shared() {
    static auto* const tick = new LeftOutTick;
    return *tick;
  }

  void ensureSet(const std::shared_ptr<platform::Clock>& clock) {
    // One read for each line left out while the timer is set.
    if (setOn_.load(std::memory_order_acquire) == clock.get()) {
      return;
    }
    const std::lock_guard lock(mutex_);
    if (setOn_.load(std::memory_order_relaxed) != clock.get()) {
      set(clock, UidLogBudget::leftOutSaidEvery);
    }
  }

private:
  // Under the lock. A timer set before (on this clock or another) is given up.
  void set(const std::shared_ptr<platform::Clock>& clock, std::chrono::nanoseconds delay) {
    // Kept so that the clock's address, which setOn_ compares, names no other clock meanwhile.
    clock_ = clock;
    timer_ = Timer::scheduledTimer(clock, delay, dispatch::Queue::global(dispatch::QoS::background),
                                   [this, clock] { fire(clock); });
    setOn_.store(clock.get(), std::memory_order_release);
  }

  void fire(const std::shared_ptr<platform::Clock>& clock) {
    {
      const std::lock_guard lock(mutex_);
      if (clock_ != clock) {
        return;
      }
      // Cleared before the counts are looked at: a count that starts to wait from here on sets
      // a timer of its own, one that started before is seen below.
      setOn_.store(nullptr, std::memory_order_release);
    }
    const platform::Clock::Uptime now = clock->uptime();
    const std::optional<platform::Clock::Uptime> next = UidLogBudget::shared().sayLeftOut(now);
    if (!next) {
      return;
    }
    const std::lock_guard lock(mutex_);
    if (clock_ == clock) {
      // Replaces a timer set meanwhile, which is due no earlier.
      set(clock, std::max<std::chrono::nanoseconds>(*next - now, std::chrono::nanoseconds(0)));
    }
  }

  std::mutex mutex_;
  std::atomic<const platform::Clock*> setOn_{nullptr};
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<Timer> timer_;
};

// The scope's word: 0 for no uid, the uid plus one otherwise.
dispatch::TaskContext::Word wordOf(std::optional<uid_t> uid) {
  return uid ? static_cast<dispatch::TaskContext::Word>(*uid) + 1 : 0;
}

} // namespace

const UidLogBudget::FileShares UidLogBudget::sharedFileShares{
    FileLogger::maxFileSize / 64, FileLogger::maxFileSize / 8, FileLogger::maxFileSize / 64};

// One uid's lines waiting to be written stay far below what the backlog holds, so a uid's flood
// never has another's lines dropped there.
static_assert(FileLogger::maxFileSize / 64 * 4 <= logging::LogBacklog::defaultMaxHeldBytes);

UidLogBudget& UidLogBudget::shared() {
  // Never destroyed: connections may still log while the process exits.
  static UidLogBudget* const budget = new UidLogBudget(256 * 1024, 64 * 1024, sharedFileShares);
  return *budget;
}

bool UidLogBudget::allows(uid_t uid, std::size_t bytes, Uptime now) {
  if (uid == 0) {
    return true;
  }
  std::optional<std::size_t> said;
  bool allowed = false;
  {
    const std::lock_guard lock(mutex_);
    if (accounts_.size() > sweptAbove_) {
      forgetIdle(now);
      sweptAbove_ = std::max(kSweptAtLeastAbove, 2 * accounts_.size());
    }
    Account& account = accounts_.try_emplace(uid, Account{burst_, now}).first->second;
    const double elapsed = std::chrono::duration<double>(now - account.updated).count();
    if (elapsed > 0) {
      account.tokens = std::min(burst_, account.tokens + elapsed * bytesPerSecond_);
      account.updated = now;
    }
    said = takeDueCount(account, now);
    const std::size_t cost = std::max(bytes, minimumLineCost);
    allowed = account.tokens >= static_cast<double>(cost) &&
              account.fileBytes + cost <= shares_.perUid && allUidsBytes_ + cost <= shares_.allUids;
    if (allowed) {
      account.tokens -= static_cast<double>(cost);
      account.fileBytes += cost;
      allUidsBytes_ += cost;
    } else if (account.leftOut++ == 0) {
      account.leftOutSince = now;
    }
  }
  if (said) {
    sayLeftOutOf(uid, *said);
  }
  return allowed;
}

std::optional<UidLogBudget::Uptime> UidLogBudget::sayLeftOut(Uptime now) {
  std::vector<std::pair<uid_t, std::size_t>> said;
  std::optional<Uptime> next;
  {
    const std::lock_guard lock(mutex_);
    for (auto& [uid, account] : accounts_) {
      if (account.leftOut == 0) {
        continue;
      }
      if (const std::optional<std::size_t> count = takeDueCount(account, now)) {
        said.emplace_back(uid, *count);
        continue;
      }
      // Past the counts' share a due count waits for the next file: looked at again in a minute.
      const Uptime due = account.leftOutSince + leftOutSaidEvery;
      const Uptime again = due > now ? due : now + leftOutSaidEvery;
      next = next ? std::min(*next, again) : again;
    }
  }
  for (const auto& [uid, count] : said) {
    sayLeftOutOf(uid, count);
  }
  return next;
}

std::optional<std::size_t> UidLogBudget::takeDueCount(Account& account, Uptime now) {
  if (account.leftOut == 0 || now - account.leftOutSince < leftOutSaidEvery ||
      countBytes_ + minimumLineCost > shares_.counts) {
    return std::nullopt;
  }
  countBytes_ += minimumLineCost;
  return std::exchange(account.leftOut, 0);
}

void UidLogBudget::charge(uid_t uid, std::size_t bytes) {
  if (uid == 0 || bytes == 0) {
    return;
  }
  const std::lock_guard lock(mutex_);
  allUidsBytes_ += bytes;
  const auto account = accounts_.find(uid);
  if (account != accounts_.end()) {
    account->second.tokens -= static_cast<double>(bytes);
    account->second.fileBytes += bytes;
  }
}

bool UidLogBudget::allowsSummary(std::size_t bytes) {
  const std::size_t cost = std::max(bytes, minimumLineCost);
  const std::lock_guard lock(mutex_);
  if (countBytes_ + cost > shares_.counts) {
    return false;
  }
  countBytes_ += cost;
  return true;
}

void UidLogBudget::fileRotated() {
  const std::lock_guard lock(mutex_);
  allUidsBytes_ = 0;
  countBytes_ = 0;
  for (auto& [uid, account] : accounts_) {
    account.fileBytes = 0;
  }
}

void UidLogBudget::forgetIdle(Uptime now) {
  std::erase_if(accounts_, [&](const auto& entry) {
    const Account& account = entry.second;
    const double elapsed = std::chrono::duration<double>(now - account.updated).count();
    return account.leftOut == 0 && account.fileBytes == 0 &&
           account.tokens + elapsed * bytesPerSecond_ >= burst_;
  });
}

bool uidMayLog(uid_t uid, std::size_t bytes) {
  const std::shared_ptr<platform::Clock>& clock = platform::Platform::current().clock;
  const bool allowed = UidLogBudget::shared().allows(
      uid, bytes, clock ? clock->uptime() : std::chrono::steady_clock::now());
  if (!allowed && clock) {
    LeftOutTick::shared().ensureSet(clock);
  }
  return allowed;
}

void logSummaryOfUidsWork(const std::string& line) {
  const std::optional<uid_t> uid = UidLogScope::current();
  if (uid && *uid != 0 && !UidLogBudget::shared().allowsSummary(line.size())) {
    return;
  }
  const UidLogScope unbounded(std::nullopt);
  QLog("%@", line);
}

UidLogScope::UidLogScope(std::optional<uid_t> uid) : context_(wordOf(uid)) {}

std::optional<uid_t> UidLogScope::current() {
  const dispatch::TaskContext::Word word = dispatch::TaskContext::current();
  if (word == 0) {
    return std::nullopt;
  }
  return static_cast<uid_t>(word - 1);
}

} // namespace lmr
