#pragma once

#include "platform/Bundle.h"
#include "platform/ScriptBridge.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lmr::platform {

// A script class is an executable file named after the class in the bundle's resources; a
// message starts it with the message as its one argument, in a process group of its own, and
// waits for it to end (past the time limit the group is killed).
class LinuxScriptBridge final : public ScriptBridge {
public:
  explicit LinuxScriptBridge(std::shared_ptr<Bundle> bundle);

  void loadScripts() override;
  std::shared_ptr<ScriptClass> classNamed(std::string_view name) const override;

private:
  std::shared_ptr<Bundle> bundle_;
  mutable std::mutex mutex_;
  // The bundle's resources folder, once the scripts are loaded.
  std::optional<std::string> resources_;
};

} // namespace lmr::platform
