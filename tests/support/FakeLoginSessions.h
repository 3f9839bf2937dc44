/*
 * Answers login-session queries from plain fields with no locking, so every setter call must
 * finish before other threads read the fake.
 */
#pragma once

#include "platform/linux/LinuxConsoleUser.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lmr::test {

// logind's seats and sessions as a test sets them. Settings are made before the fake is shared.
class FakeLoginSessions final : public platform::LoginSessions {
public:
  bool running() const override { return running_; }
  std::optional<std::string> activeSessionOfFirstSeat() const override { return active_; }
  // Ids come out in the std::map's sorted key order, not in the order they were set.
  std::vector<std::string> sessionIds() const override {
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions_) {
      ids.push_back(id);
    }
    return ids;
  }
  // Returns a copy of the stored session, or nullopt for an id never set.
  std::optional<platform::LoginSession> session(const std::string& id) const override {
    const auto found = sessions_.find(id);
    return found == sessions_.end() ? std::nullopt : std::optional(found->second);
  }

  void setRunning(bool running) { running_ = running; }
  void setActiveSessionOfFirstSeat(std::optional<std::string> id) { active_ = std::move(id); }
  // Setting an existing id replaces its session.
  void setSession(const std::string& id, platform::LoginSession session) {
    sessions_[id] = std::move(session);
  }

private:
  // By default the service counts as running, no session is active and no sessions exist.
  bool running_ = true;
  std::optional<std::string> active_;
  std::map<std::string, platform::LoginSession> sessions_;
};

} // namespace lmr::test
