#include "useragent/AppleScriptHelper.h"

#include "platform/Platform.h"

namespace lmr::useragent {

AppleScriptHelper::AppleScriptHelper(const platform::ScriptBridge& bridge)
    : iTunes_(bridge.classNamed(iTunesClassName)) {}

std::shared_ptr<AppleScriptHelper> AppleScriptHelper::sharedInstance() {
  static const std::shared_ptr<AppleScriptHelper> instance = [] {
    const std::shared_ptr<platform::ScriptBridge> bridge =
        platform::Platform::current().scriptBridge;
    bridge->loadScripts();
    return std::shared_ptr<AppleScriptHelper>(new AppleScriptHelper(*bridge));
  }();
  return instance;
}

} // namespace lmr::useragent
