/*
 * Turns each PropertyListError into a short phrase for log lines.
 */
#include "platform/PropertyList.h"

namespace lmr::platform {

const char* describe(PropertyListError error) {
  switch (error) {
  case PropertyListError::cannotOpen:
    return "the file cannot be opened";
  case PropertyListError::notARegularFile:
    return "not a regular file";
  case PropertyListError::tooLarge:
    return "the file is too large";
  case PropertyListError::readFailed:
    return "the file cannot be read";
  case PropertyListError::malformed:
    return "not a property list";
  }
  // A value outside the listed enumerators passes through the switch and reads "unknown error".
  return "unknown error";
}

} // namespace lmr::platform
