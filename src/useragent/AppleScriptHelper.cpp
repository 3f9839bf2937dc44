#include "useragent/AppleScriptHelper.h"

#include "platform/Platform.h"

#include <mutex>

namespace lmr::useragent {

AppleScriptHelper::AppleScriptHelper(const platform::ScriptBridge& bridge)
    : iTunes_(bridge.classNamed(iTunesClassName)) {}

std::shared_ptr<AppleScriptHelper> AppleScriptHelper::sharedInstance() {
  static std::mutex mutex;
  static std::shared_ptr<platform::ScriptBridge> madeFor;
  static std::shared_ptr<AppleScriptHelper> instance;
  const std::shared_ptr<platform::ScriptBridge> bridge = platform::Platform::current().scriptBridge;
  std::lock_guard lock(mutex);
  // Once for the process's bridge; a test that puts in a bridge of its own gets a helper of it.
  if (!instance || madeFor != bridge) {
    bridge->loadScripts();
    instance = std::shared_ptr<AppleScriptHelper>(new AppleScriptHelper(*bridge));
    madeFor = bridge;
  }
  return instance;
}

} // namespace lmr::useragent
