#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The menu bar helper's own copy of the protocol vocabulary. It knows only the four methods the
// helper may send or receive; every other name the daemon uses ("scanResults",
// "backgroundScanResults", ...) lies outside it.
namespace lmr::menubar {

enum class RemoteMessageMethod { reportEvent, getPreferences, updatePreferences, preferences };

std::string_view rawValue(RemoteMessageMethod method);
// Exact, case-sensitive comparison with the four wire names.
std::optional<RemoteMessageMethod> methodFromRawValue(std::string_view name);

enum class RemoteMessageStatus : std::int64_t { failed = 0, success = 1 };

// 0 and 1 only.
std::optional<RemoteMessageStatus> statusFromRawValue(std::int64_t value);

} // namespace lmr::menubar
