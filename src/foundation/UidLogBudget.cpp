#include "foundation/UidLogBudget.h"

#include "foundation/QLog.h"
#include "platform/Clock.h"
#include "platform/Platform.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace lmr {

namespace {

constexpr std::size_t kSweptAbove = 256;

thread_local std::optional<uid_t> uidOfThisThread;

} // namespace

UidLogBudget& UidLogBudget::shared() {
  // Never destroyed: connections may still log while the process exits.
  static UidLogBudget* const budget = new UidLogBudget(256 * 1024, 64 * 1024);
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
    if (accounts_.size() > kSweptAbove) {
      forgetIdle(now);
    }
    Account& account = accounts_.try_emplace(uid, Account{burst_, now}).first->second;
    const double elapsed = std::chrono::duration<double>(now - account.updated).count();
    if (elapsed > 0) {
      account.tokens = std::min(burst_, account.tokens + elapsed * bytesPerSecond_);
      account.updated = now;
    }
    if (account.leftOut > 0 && now - account.leftOutSince >= std::chrono::seconds(1)) {
      said = std::exchange(account.leftOut, 0);
    }
    const double cost = static_cast<double>(std::max(bytes, minimumLineCost));
    allowed = account.tokens >= cost;
    if (allowed) {
      account.tokens -= cost;
    } else if (account.leftOut++ == 0) {
      account.leftOutSince = now;
    }
  }
  if (said) {
    // Said for no uid: the count must not be refused by the very budget it reports on.
    const UidLogScope unbounded(std::nullopt);
    QLog("uid %@ sent more than the log takes: %@ lines about its connections and requests were "
         "left out",
         uid, *said);
  }
  return allowed;
}

void UidLogBudget::charge(uid_t uid, std::size_t bytes) {
  if (uid == 0 || bytes == 0) {
    return;
  }
  const std::lock_guard lock(mutex_);
  const auto account = accounts_.find(uid);
  if (account != accounts_.end()) {
    account->second.tokens -= static_cast<double>(bytes);
  }
}

void UidLogBudget::forgetIdle(Uptime now) {
  std::erase_if(accounts_, [&](const auto& entry) {
    const Account& account = entry.second;
    const double elapsed = std::chrono::duration<double>(now - account.updated).count();
    return account.leftOut == 0 && account.tokens + elapsed * bytesPerSecond_ >= burst_;
  });
}

bool uidMayLog(uid_t uid, std::size_t bytes) {
  const auto& clock = platform::Platform::current().clock;
  return UidLogBudget::shared().allows(uid, bytes,
                                       clock ? clock->uptime() : std::chrono::steady_clock::now());
}

UidLogScope::UidLogScope(std::optional<uid_t> uid) : outer_(uidOfThisThread) {
  uidOfThisThread = uid;
}

UidLogScope::~UidLogScope() {
  uidOfThisThread = outer_;
}

std::optional<uid_t> UidLogScope::current() {
  return uidOfThisThread;
}

} // namespace lmr
