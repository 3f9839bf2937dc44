#pragma once

#include "platform/ScriptBridge.h"

#include <memory>

namespace lmr::useragent {

// The bridge to the script class "iTunesHelper" of the agent's bundle. The bundle's scripts are
// loaded, and the class looked up, once: at the first use of the shared instance.
class AppleScriptHelper {
public:
  static constexpr const char* iTunesClassName = "iTunesHelper";

  // Made on first use, thread-safe, over the platform's script bridge, which then loads its
  // scripts.
  static std::shared_ptr<AppleScriptHelper> sharedInstance();

  // The script class, or none when the bundle has no class of that name.
  const std::shared_ptr<platform::ScriptClass>& iTunes() const { return iTunes_; }

private:
  explicit AppleScriptHelper(const platform::ScriptBridge& bridge);

  const std::shared_ptr<platform::ScriptClass> iTunes_;
};

} // namespace lmr::useragent
