/*
 * Serves a fixed process identity to tests. The three getters return whatever the constructor or
 * the latest setter stored. The setters take no lock, so any change must not overlap a read from
 * another thread.
 */
#pragma once

#include "platform/ProcessIdentity.h"

#include <string>
#include <utility>

namespace lmr::test {

// A process identity the test sets. Settings are made before the fake is shared.
class FakeProcessIdentity final : public platform::ProcessIdentity {
public:
  FakeProcessIdentity(std::string loginName, URL home, std::string processName = "LMRd")
      : loginName_(std::move(loginName)), home_(std::move(home)),
        processName_(std::move(processName)) {}

  std::string loginName() const override { return loginName_; }
  URL homeDirectory() const override { return home_; }
  std::string processName() const override { return processName_; }

  void setLoginName(std::string name) { loginName_ = std::move(name); }
  void setHomeDirectory(URL home) { home_ = std::move(home); }
  void setProcessName(std::string name) { processName_ = std::move(name); }

private:
  std::string loginName_;
  URL home_;
  std::string processName_;
};

} // namespace lmr::test
