#include "scan/ScanSubGroup.h"

#include "foundation/FirstFewLogged.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "models/WireValue.h"
#include "platform/Accounts.h"

#include <string_view>

namespace lmr {

namespace {

namespace PurgeKey = RemoteMessageKey::Purge;

// The sections a client names: an array of keys, each with 0 bytes, or an object of key ->
// bytes where a value that is no unsigned 64-bit whole number counts 0. Anything else names
// none.
SizeDictionary requestSections(const nlohmann::json& input) {
  SizeDictionary sections;
  const auto value = input.find(std::string(PurgeKey::sections));
  if (value == input.end()) {
    return sections;
  }
  FirstFewLogged logged;
  if (const auto keys = wire::texts(*value)) {
    // Counted rather than shown: a request may name many; the first few follow one by one.
    QLog("Found sections: %@ keys", keys->size());
    for (const std::string& key : *keys) {
      if (logged.next()) {
        QLog("Found section: %@", key);
      }
      sections[key] = 0;
    }
  } else if (value->is_object()) {
    QLog("Found dictionary sections: %@ keys", value->size());
    for (const auto& [key, bytes] : value->items()) {
      if (logged.next()) {
        QLog("Found section: %@", key);
      }
      sections[key] = wire::uint64(bytes).value_or(0);
    }
  }
  if (logged.unlogged() > 0) {
    QLog("Found %@ more sections", logged.unlogged());
  }
  return sections;
}

} // namespace

std::expected<std::shared_ptr<ScanSubGroup>, ScanGroupError>
ScanSubGroup::make(const nlohmann::json& input, const std::string& user, const std::string& path) {
  QLog("Recognize ScanSubGroup...");
  if (!input.is_object()) {
    return std::unexpected{ScanGroupError::invalidParameter};
  }
  const auto nameValue = input.find(std::string(PurgeKey::submoduleName));
  if (nameValue == input.end()) {
    return std::unexpected{ScanGroupError::nameNotFound};
  }
  const std::optional<std::string> text = wire::text(*nameValue);
  const std::optional<Name> subgroupName = text ? fromRawValue<Name>(*text) : std::nullopt;
  if (!subgroupName) {
    return std::unexpected{ScanGroupError::invalidName};
  }
  // The user chooses the folders the cleaners of this sub-group empty.
  if (!user.empty() && !platform::Accounts::isPlainAccountName(user)) {
    QLog("Sub-group refused, not an account name: %@", quotedDebugString(user));
    return std::unexpected{ScanGroupError::invalidParameter};
  }
  QLog("Setting valid name: %@", rawValue(*subgroupName));
  SizeDictionary sections = requestSections(input);
  auto subGroup = std::make_shared<ScanSubGroup>(*subgroupName, user, path);
  subGroup->found = sections;
  subGroup->toPurge = std::move(sections);
  return subGroup;
}

} // namespace lmr
