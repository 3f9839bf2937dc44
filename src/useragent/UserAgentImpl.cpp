#include "useragent/UserAgentImpl.h"

#include "foundation/QLog.h"
#include "useragent/AppleScriptHelper.h"

namespace lmr::useragent {

void UserAgentImpl::updateITunesLibrary() {
  QLog("updateITunesLibrary called");
  const std::shared_ptr<AppleScriptHelper> helper = AppleScriptHelper::sharedInstance();
  if (helper && helper->iTunes()) {
    helper->iTunes()->send("updateITunesLibrary");
  }
}

bool UserAgentImpl::perform(std::string_view selector) {
  if (selector == "updateITunesLibrary") {
    updateITunesLibrary();
    return true;
  }
  return false;
}

} // namespace lmr::useragent
