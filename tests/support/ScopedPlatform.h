#pragma once

#include "foundation/QLog.h"
#include "platform/Platform.h"

#include <memory>
#include <utility>

namespace lmr::test {

// Replaces seams of Platform::current() for one test and puts the old ones back on
// destruction. Pending log lines are written first each time, because the logger reads the
// seams from its own thread when it first locates its file.
class ScopedPlatform {
public:
  ScopedPlatform() {
    logging::flush();
    saved_ = platform::Platform::current();
  }
  ~ScopedPlatform() {
    logging::flush();
    platform::Platform::current() = saved_;
  }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

  void setSearchPaths(std::shared_ptr<platform::SearchPaths> searchPaths) {
    platform::Platform::current().searchPaths = std::move(searchPaths);
  }
  void setProcessIdentity(std::shared_ptr<platform::ProcessIdentity> identity) {
    platform::Platform::current().processIdentity = std::move(identity);
  }
  void setAccounts(std::shared_ptr<platform::Accounts> accounts) {
    platform::Platform::current().accounts = std::move(accounts);
  }

private:
  platform::Platform saved_;
};

} // namespace lmr::test
