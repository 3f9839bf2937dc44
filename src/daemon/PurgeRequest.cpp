/*
 * Reads a purge request's parameters into a PurgeRequest and builds the "purgeResults" reply. Only
 * "modules" is required, and it must be an array. The other keys are kept when present, and
 * userName only when it is a string. purgedModuleEntry builds each element of the modules array
 * that purgeResultsMessage then wraps with the method and parameters keys.
 */
#include "daemon/PurgeRequest.h"

#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "models/WireValue.h"

namespace lmr {

std::optional<PurgeRequest> PurgeRequest::from(nlohmann::json parameters) {
  namespace Key = RemoteMessageKey::Purge;
  const auto modules = parameters.find(Key::modules);
  if (modules == parameters.end() || !modules->is_array()) {
    return std::nullopt;
  }
  PurgeRequest request;
  // The module array is moved, not copied, out of the by-value parameters, which are dropped on
  // return.
  request.modules = std::move(*modules);
  const auto userName = parameters.find(Key::userName);
  if (userName != parameters.end() && userName->is_string()) {
    request.userName = userName->get<std::string>();
  }
  const auto complete = parameters.find(Key::isCompletePurge);
  if (complete != parameters.end()) {
    request.isCompletePurge = wire::boolean(*complete);
  }
  return request;
}

nlohmann::json purgedModuleEntry(ScanGroupName name, std::uint64_t lastCleanedBytes,
                                 std::uint64_t totalCleanedBytes) {
  namespace Key = RemoteMessageKey::PurgeResults;
  return {{std::string(Key::moduleName), rawValue(name)},
          {std::string(Key::lastCleanedBytes), lastCleanedBytes},
          {std::string(Key::totalCleanedBytes), totalCleanedBytes}};
}

nlohmann::json purgeResultsMessage(nlohmann::json modules, std::optional<bool> isCompleteClean,
                                   std::optional<Date> lastCompleteClean) {
  namespace Key = RemoteMessageKey::PurgeResults;
  // "modules" is always written, even as an empty array when nothing was purged and stored.
  nlohmann::json parameters = {{std::string(Key::modules), std::move(modules)}};
  if (isCompleteClean) {
    parameters[std::string(Key::isCompleteClean)] = *isCompleteClean;
  }
  if (lastCompleteClean) {
    parameters[std::string(Key::lastCompleteCleanTimestamp)] =
        lastCompleteClean->timeIntervalSince1970;
  }
  // Method and parameters sit at the top level, as in every daemon message.
  return {{std::string(RemoteMessageKey::method), rawValue(RemoteMessageMethod::purgeResults)},
          {std::string(RemoteMessageKey::parameters), std::move(parameters)}};
}

} // namespace lmr
