/*
 * Converts LMRPreferences to and from the wire dictionary the clients exchange. IPCRepresentation
 * writes all thirteen keys, with enum lists as raw-value texts and the interval as its seconds
 * number. update runs each known key through apply with its own wire converter, so a bad value
 * keeps only that one field and is logged. Keys that name no preference are then logged together
 * on one line. The constructor that takes optionals fills each absent argument from a
 * default-constructed instance.
 */
#include "models/LMRPreferences.h"

#include "foundation/LoggedRequest.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "models/WireValue.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace lmr {

namespace PreferenceKey = RemoteMessageKey::Preferences;

namespace {

// Each case becomes its raw-value text, in list order; an empty list gives an empty array.
template <class E> nlohmann::json rawValues(const std::vector<E>& cases) {
  nlohmann::json array = nlohmann::json::array();
  for (E each : cases) {
    array.push_back(std::string(rawValue(each)));
  }
  return array;
}

// Every text must name a case; one unknown name rejects the whole list.
template <class E> std::optional<std::vector<E>> casesNamed(const std::vector<std::string>& texts) {
  // Order and duplicates are kept as given. An empty text list is accepted and gives an empty list
  // of cases.
  std::vector<E> cases;
  cases.reserve(texts.size());
  for (const auto& text : texts) {
    const auto each = fromRawValue<E>(text);
    if (!each) {
      return std::nullopt;
    }
    cases.push_back(*each);
  }
  return cases;
}

// `accepted` names the values the key takes, when they are few.
void logRejected(std::string_view key, const nlohmann::json& value, std::string_view accepted) {
  // Without `accepted`, the message ends after "preference kept", with no hint.
  QLog("updatePreferences: value for %@ not accepted (%@), preference kept%@", key,
       wire::summary(value),
       accepted.empty() ? std::string() : "; accepted: " + std::string(accepted));
}

// One line for all the keys of an update that name no preference, cut as request texts are.
void logUnknownKeys(const nlohmann::json& dictionary) {
  // The thirteen keys that update applies. A key added there must also be listed here, or every
  // update carrying it is logged as unknown as well. The kinds key is the singular
  // bigFilesSearchKind.
  static constexpr std::string_view known[] = {
      PreferenceKey::updatesCheckFrequency,
      PreferenceKey::shouldDownloadUpdatesInBackground,
      PreferenceKey::lastUpdateCheckTimestamp,
      PreferenceKey::shouldMoveDeletedToTrash,
      PreferenceKey::minTrashSizeToClean,
      PreferenceKey::shouldKeepAppIconInMenuBar,
      PreferenceKey::shouldStartAppInStartup,
      PreferenceKey::includeInAssistantAndBackgroundScan,
      PreferenceKey::excludeFromDuplicatesSearch,
      PreferenceKey::startLMRNotificationCenterOnStart,
      PreferenceKey::bigFilesMinSize,
      PreferenceKey::bigFilesSearchKind,
      PreferenceKey::bigFilesLastOpenMoreThan,
  };
  std::string unknown;
  for (const auto& [key, value] : dictionary.items()) {
    if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
      // Unknown keys are quoted and joined with ", " so that a single log line covers them all.
      unknown += (unknown.empty() ? "" : ", ") + quotedDebugString(key);
    }
  }
  if (!unknown.empty()) {
    // Logged once per update, after every known key has been applied; unknown keys change nothing.
    QLog("updatePreferences: no preference is named %@, dropped", LoggedRequest(unknown));
  }
}

// Applies one key: `convert` turns the wire value into the field's value or gives none.
template <class T, class Convert>
void apply(const nlohmann::json& dictionary, std::string_view key, T& field, Convert convert,
           std::string_view accepted = {}) {
  // An absent key is no error: nothing is logged and the field stays as it is.
  const auto found = dictionary.find(key);
  if (found == dictionary.end()) {
    return;
  }
  // A converted value replaces the field whole; a list is replaced, never merged with the old one.
  if (auto converted = convert(*found)) {
    field = std::move(*converted);
  } else {
    logRejected(key, *found, accepted);
  }
}

} // namespace

std::vector<ScanGroupName> LMRPreferences::defaultScanGroups() {
  return {ScanGroupName::system, ScanGroupName::leftovers, ScanGroupName::applications};
}

std::vector<std::string> LMRPreferences::defaultDuplicatesExclusions() {
  return {"dropbox", ".svn", ".git", ".hg", ".iml"};
}

LMRPreferences::LMRPreferences(
    std::optional<std::string> updatesCheckFrequency,
    std::optional<bool> shouldDownloadUpdatesInBackground,
    std::optional<double> lastUpdateCheckTimestamp, std::optional<bool> shouldMoveDeletedToTrash,
    std::optional<std::int64_t> minTrashSizeToClean, std::optional<bool> shouldKeepAppIconInMenuBar,
    std::optional<bool> shouldStartAppInStartup,
    std::optional<bool> startLMRNotificationCenterOnStart,
    std::optional<std::vector<ScanGroupName>> includeInAssistantAndBackgroundScan,
    std::optional<std::vector<std::string>> excludeFromDuplicatesSearch,
    std::optional<std::uint64_t> bigFilesMinSize,
    std::optional<std::vector<FileType>> bigFilesSearchKinds,
    std::optional<FileLastOpenInterval> bigFilesLastOpenMoreThan) {
  // The defaults are taken from a default-constructed instance, so the member initialisers are the
  // only place the defaults are set.
  const LMRPreferences defaults;
  this->updatesCheckFrequency = updatesCheckFrequency.value_or(defaults.updatesCheckFrequency);
  this->shouldDownloadUpdatesInBackground =
      shouldDownloadUpdatesInBackground.value_or(defaults.shouldDownloadUpdatesInBackground);
  this->lastUpdateCheckTimestamp =
      lastUpdateCheckTimestamp.value_or(defaults.lastUpdateCheckTimestamp);
  this->shouldMoveDeletedToTrash =
      shouldMoveDeletedToTrash.value_or(defaults.shouldMoveDeletedToTrash);
  this->minTrashSizeToClean = minTrashSizeToClean.value_or(defaults.minTrashSizeToClean);
  this->shouldKeepAppIconInMenuBar =
      shouldKeepAppIconInMenuBar.value_or(defaults.shouldKeepAppIconInMenuBar);
  this->shouldStartAppInStartup =
      shouldStartAppInStartup.value_or(defaults.shouldStartAppInStartup);
  this->startLMRNotificationCenterOnStart =
      startLMRNotificationCenterOnStart.value_or(defaults.startLMRNotificationCenterOnStart);
  this->includeInAssistantAndBackgroundScan =
      includeInAssistantAndBackgroundScan.value_or(defaults.includeInAssistantAndBackgroundScan);
  this->excludeFromDuplicatesSearch =
      excludeFromDuplicatesSearch.value_or(defaults.excludeFromDuplicatesSearch);
  this->bigFilesMinSize = bigFilesMinSize.value_or(defaults.bigFilesMinSize);
  this->bigFilesSearchKinds = bigFilesSearchKinds.value_or(defaults.bigFilesSearchKinds);
  this->bigFilesLastOpenMoreThan =
      bigFilesLastOpenMoreThan.value_or(defaults.bigFilesLastOpenMoreThan);
}

nlohmann::json LMRPreferences::IPCRepresentation() const {
  nlohmann::json dictionary = nlohmann::json::object();
  dictionary[std::string(PreferenceKey::updatesCheckFrequency)] = updatesCheckFrequency;
  dictionary[std::string(PreferenceKey::shouldDownloadUpdatesInBackground)] =
      shouldDownloadUpdatesInBackground;
  dictionary[std::string(PreferenceKey::lastUpdateCheckTimestamp)] = lastUpdateCheckTimestamp;
  dictionary[std::string(PreferenceKey::shouldMoveDeletedToTrash)] = shouldMoveDeletedToTrash;
  dictionary[std::string(PreferenceKey::minTrashSizeToClean)] = minTrashSizeToClean;
  dictionary[std::string(PreferenceKey::shouldKeepAppIconInMenuBar)] = shouldKeepAppIconInMenuBar;
  dictionary[std::string(PreferenceKey::startLMRNotificationCenterOnStart)] =
      startLMRNotificationCenterOnStart;
  dictionary[std::string(PreferenceKey::shouldStartAppInStartup)] = shouldStartAppInStartup;
  dictionary[std::string(PreferenceKey::includeInAssistantAndBackgroundScan)] =
      rawValues(includeInAssistantAndBackgroundScan);
  dictionary[std::string(PreferenceKey::excludeFromDuplicatesSearch)] = excludeFromDuplicatesSearch;
  dictionary[std::string(PreferenceKey::bigFilesMinSize)] = bigFilesMinSize;
  dictionary[std::string(PreferenceKey::bigFilesSearchKind)] = rawValues(bigFilesSearchKinds);
  // The interval goes out as its raw seconds, for example daysAgo60 as -5184000.0, which update
  // reads back as an exact match.
  dictionary[std::string(PreferenceKey::bigFilesLastOpenMoreThan)] =
      rawValue(bigFilesLastOpenMoreThan);
  return dictionary;
}

void LMRPreferences::update(const nlohmann::json& IPCRepresentation) {
  // A non-dictionary rejects the whole update: no field changes and no unknown keys are logged.
  if (!IPCRepresentation.is_object()) {
    QLog("updatePreferences: parameters are no dictionary (%@), preferences kept",
         wire::summary(IPCRepresentation));
    return;
  }
  const auto& d = IPCRepresentation;
  // Each call touches only its own field, so one rejected key never stops the keys after it.
  apply(d, PreferenceKey::bigFilesMinSize, bigFilesMinSize, wire::uint64);
  apply(d, PreferenceKey::bigFilesSearchKind, bigFilesSearchKinds,
        [](const nlohmann::json& value) -> std::optional<std::vector<FileType>> {
          const auto texts = wire::texts(value);
          // A value that is no list of texts, or a list in which one text names no FileType (for
          // example "Photo"), keeps the old kinds.
          return texts ? casesNamed<FileType>(*texts) : std::nullopt;
        });
  apply(
      d, PreferenceKey::bigFilesLastOpenMoreThan, bigFilesLastOpenMoreThan,
      [](const nlohmann::json& value) -> std::optional<FileLastOpenInterval> {
        const auto seconds = wire::number(value);
        // Only an exact match is accepted: -2592000 gives daysAgo30, while 30 or -2592000.5 are
        // rejected and logged with the accepted figures.
        return seconds ? fileLastOpenIntervalFromRawValue(*seconds) : std::nullopt;
      },
      "-2592000, -5184000 or -7776000 (seconds: 30, 60 or 90 days back)");
  apply(d, PreferenceKey::updatesCheckFrequency, updatesCheckFrequency, wire::text);
  apply(d, PreferenceKey::shouldDownloadUpdatesInBackground, shouldDownloadUpdatesInBackground,
        wire::boolean);
  apply(d, PreferenceKey::lastUpdateCheckTimestamp, lastUpdateCheckTimestamp, wire::number);
  apply(d, PreferenceKey::shouldMoveDeletedToTrash, shouldMoveDeletedToTrash, wire::boolean);
  apply(d, PreferenceKey::minTrashSizeToClean, minTrashSizeToClean, wire::int64);
  apply(d, PreferenceKey::shouldKeepAppIconInMenuBar, shouldKeepAppIconInMenuBar, wire::boolean);
  apply(d, PreferenceKey::startLMRNotificationCenterOnStart, startLMRNotificationCenterOnStart,
        wire::boolean);
  apply(d, PreferenceKey::shouldStartAppInStartup, shouldStartAppInStartup, wire::boolean);
  apply(d, PreferenceKey::includeInAssistantAndBackgroundScan, includeInAssistantAndBackgroundScan,
        [](const nlohmann::json& value) -> std::optional<std::vector<ScanGroupName>> {
          const auto texts = wire::texts(value);
          return texts ? casesNamed<ScanGroupName>(*texts) : std::nullopt;
        });
  // Free texts, taken as given; their content is not checked.
  apply(d, PreferenceKey::excludeFromDuplicatesSearch, excludeFromDuplicatesSearch, wire::texts);
  // Runs last, so the unknown-keys line follows any rejection lines of the same update.
  logUnknownKeys(d);
}

} // namespace lmr
