#include "foundation/UidLogBudget.h"

#include "foundation/FileLogger.h"
#include "foundation/LogBacklog.h"
#include "foundation/QLog.h"
#include "platform/Clock.h"
#include "platform/Platform.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace lmr {

namespace {

constexpr std::size_t kSweptAtLeastAbove = 256;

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
    if (account.leftOut > 0 && now - account.leftOutSince >= leftOutSaidEvery &&
        countBytes_ + minimumLineCost <= shares_.counts) {
      countBytes_ += minimumLineCost;
      said = std::exchange(account.leftOut, 0);
    }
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
    // Said for no uid: the count must not be refused by the very budget it reports on.
    const UidLogScope unbounded(std::nullopt);
    QLog("uid %@ sent more than the log takes: %@ lines about its connections, requests and work "
         "were left out",
         uid, *said);
  }
  return allowed;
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
  const auto& clock = platform::Platform::current().clock;
  return UidLogBudget::shared().allows(uid, bytes,
                                       clock ? clock->uptime() : std::chrono::steady_clock::now());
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
