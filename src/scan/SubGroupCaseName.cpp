/*
 * Maps each ScanSubGroupName enumerator to text spelled exactly like the enumerator. Each result
 * is a string_view onto a string literal, so it stays valid after the call.
 */
#include "scan/ScanSubGroup.h"

namespace lmr {

std::string_view caseName(IPCShared::ScanSubGroupName name) {
  using Name = IPCShared::ScanSubGroupName;
  switch (name) {
  case Name::systemCache:
    return "systemCache";
  case Name::systemLog:
    return "systemLog";
  case Name::userCache:
    return "userCache";
  case Name::userLog:
    return "userLog";
  case Name::develJunk:
    return "develJunk";
  case Name::i18nSystem:
    return "i18nSystem";
  case Name::i18nApps:
    return "i18nApps";
  case Name::mailAttachments:
    return "mailAttachments";
  case Name::photosCache:
    return "photosCache";
  case Name::trashBin:
    return "trashBin";
  case Name::temporaryFiles:
    return "temporaryFiles";
  case Name::appsLeftovers:
    return "appsLeftovers";
  case Name::memory:
    return "memory";
  case Name::applications:
    return "applications";
  case Name::duplicates:
    return "duplicates";
  case Name::bigFiles:
    return "bigFiles";
  }
  // A value that matches none of the cases leaves the switch and gets the empty text.
  return "";
}

} // namespace lmr
