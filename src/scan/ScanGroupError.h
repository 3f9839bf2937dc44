#pragma once

#include <string_view>

namespace lmr {

// Why a request's group or sub-group dictionary cannot be built. The position is the error's
// integer code.
enum class ScanGroupError {
  invalidName,      // the name is not a string or names no group (sub-group)
  nameNotFound,     // the dictionary has no name
  invalidParameter, // not a dictionary, or a user name or path that may not be used
};

// The text the request handlers log after "ScanGroupError: ".
constexpr std::string_view errorText(ScanGroupError error) {
  switch (error) {
  case ScanGroupError::invalidName:
    return "Invalid name";
  case ScanGroupError::nameNotFound:
    return "Group name not found";
  case ScanGroupError::invalidParameter:
    return "Invalid parameter";
  }
  return "";
}

} // namespace lmr
