/*
 * Provides a script bridge for tests. addClass registers class objects by name, and classNamed
 * hands them out only after loadScripts() has run at least once, so a test can check that lookups
 * follow loading.
 */
#pragma once

#include "platform/ScriptBridge.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmr::test {

// A script class that records the messages it was sent.
class RecordingScriptClass final : public platform::ScriptClass {
public:
  // The timeout is ignored and every message counts as finished.
  platform::ScriptOutcome send(std::string_view message, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(message);
    return platform::ScriptOutcome::finished;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// The classes the test adds, found once the scripts are loaded; counts loads and lookups.
class FakeScriptBridge final : public platform::ScriptBridge {
public:
  void addClass(const std::string& name, std::shared_ptr<platform::ScriptClass> scriptClass) {
    std::lock_guard lock(mutex_);
    classes_[name] = std::move(scriptClass);
  }

  void loadScripts() override { ++loads; }
  std::shared_ptr<platform::ScriptClass> classNamed(std::string_view name) const override {
    // Counted before the lock, whether or not a class is found, so a lookup made before loading
    // still adds one.
    ++lookups;
    std::lock_guard lock(mutex_);
    const auto found = classes_.find(std::string(name));
    // While loads is 0 this returns null even for added names. A name added after loading is found
    // at once.
    return loads > 0 && found != classes_.end() ? found->second : nullptr;
  }

  std::atomic<int> loads{0};
  mutable std::atomic<int> lookups{0};

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::ScriptClass>> classes_;
};

} // namespace lmr::test
