/*
 * Maps the helper's four protocol methods to their wire names through one table, searched linearly
 * in both directions, and turns the numeric status into its enum.
 */
#include "menubar/HelperVocabulary.h"

#include <array>
#include <utility>

namespace lmr::menubar {

namespace {

// Both lookups read this table, so a method added to the enum needs a row here, and the count in
// the array type must grow with it.
constexpr std::array<std::pair<RemoteMessageMethod, std::string_view>, 4> methodNames{{
    {RemoteMessageMethod::reportEvent, "reportEvent"},
    {RemoteMessageMethod::getPreferences, "getPreferences"},
    {RemoteMessageMethod::updatePreferences, "updatePreferences"},
    {RemoteMessageMethod::preferences, "preferences"},
}};

} // namespace

std::string_view rawValue(RemoteMessageMethod method) {
  for (const auto& [each, name] : methodNames) {
    if (each == method) {
      return name;
    }
  }
  // An empty view for a method with no row; asDictionary would then send an empty method name.
  return {};
}

std::optional<RemoteMessageMethod> methodFromRawValue(std::string_view name) {
  for (const auto& [method, each] : methodNames) {
    if (each == name) {
      return method;
    }
  }
  return std::nullopt;
}

// Any value other than 0 or 1 gives no status.
std::optional<RemoteMessageStatus> statusFromRawValue(std::int64_t value) {
  if (value == 0) {
    return RemoteMessageStatus::failed;
  }
  if (value == 1) {
    return RemoteMessageStatus::success;
  }
  return std::nullopt;
}

} // namespace lmr::menubar
