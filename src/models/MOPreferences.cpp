/*
 * Converts between the preferences value and the single stored row, in both directions. Plain
 * fields are copied across as they are. Enum fields go through their raw values. Lists are
 * flattened into one comma-joined text and split again on read. The read path never fails: any
 * stored piece that cannot be understood leaves that field at the default the value already has.
 */
#include "models/MOPreferences.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace lmr {

namespace {

constexpr char separator = ',';

// Always yields at least one piece, because each separator closes a piece. For example, "" gives
// [""], "a,,b" gives ["a","","b"], and "a," gives ["a",""].
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A list without elements joins to "". When split reads "" back, it gives one empty piece rather
// than an empty list.
std::string join(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += texts[i];
  }
  return joined;
}

// Stores each case through its raw value, in the order of the list, so reading it back keeps that
// order.
template <class E> std::string joinRawValues(const std::vector<E>& cases) {
  std::vector<std::string> texts;
  texts.reserve(cases.size());
  for (E each : cases) {
    texts.emplace_back(rawValue(each));
  }
  return join(texts);
}

// The pieces that name a case, in order; pieces that name none are skipped.
template <class E> std::vector<E> casesIn(std::string_view stored) {
  std::vector<E> cases;
  for (const auto& piece : split(stored)) {
    if (const auto each = fromRawValue<E>(piece)) {
      cases.push_back(*each);
    }
  }
  return cases;
}

} // namespace

void MOPreferences::updateWithLMRModel(const LMRPreferences& model) {
  updatesCheckFrequency = model.updatesCheckFrequency;
  shouldDownloadUpdatesInBackground = model.shouldDownloadUpdatesInBackground;
  lastUpdateCheckTimestamp = model.lastUpdateCheckTimestamp;
  shouldMoveDeletedToTrash = model.shouldMoveDeletedToTrash;
  minTrashSizeToClean = model.minTrashSizeToClean;
  shouldKeepAppIconInMenuBar = model.shouldKeepAppIconInMenuBar;
  startLMRNotificationCenterOnStart = model.startLMRNotificationCenterOnStart;
  shouldStartAppInStartup = model.shouldStartAppInStartup;
  // Clamps the size before the narrowing cast, so a value at or above 2^63 cannot wrap to a
  // negative number. For example, 2^63 is stored as 2^63−1.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  bigFilesMinSize = static_cast<std::int64_t>(std::min(model.bigFilesMinSize, largest));
  bigFilesLastOpenMoreThan = rawValue(model.bigFilesLastOpenMoreThan);
  // An empty group list is stored as absent rather than as "", so reading the row keeps the
  // value's default list.
  if (model.includeInAssistantAndBackgroundScan.empty()) {
    includeInAssistantAndBackgroundScan.reset();
  } else {
    includeInAssistantAndBackgroundScan = joinRawValues(model.includeInAssistantAndBackgroundScan);
  }
  excludeFromDuplicatesSearch = join(model.excludeFromDuplicatesSearch);
  bigFilesSearchKinds = joinRawValues(model.bigFilesSearchKinds);
}

// Starts from a default-constructed value, so every field the row cannot supply keeps that value's
// default.
LMRPreferences MOPreferences::LMRModel() const {
  LMRPreferences model;
  if (updatesCheckFrequency) {
    model.updatesCheckFrequency = *updatesCheckFrequency;
  }
  model.shouldDownloadUpdatesInBackground = shouldDownloadUpdatesInBackground;
  model.lastUpdateCheckTimestamp = lastUpdateCheckTimestamp;
  model.shouldMoveDeletedToTrash = shouldMoveDeletedToTrash;
  model.minTrashSizeToClean = minTrashSizeToClean;
  model.shouldKeepAppIconInMenuBar = shouldKeepAppIconInMenuBar;
  model.startLMRNotificationCenterOnStart = startLMRNotificationCenterOnStart;
  model.shouldStartAppInStartup = shouldStartAppInStartup;
  // A negative stored size cannot be a valid size, so the default is kept.
  if (bigFilesMinSize >= 0) {
    model.bigFilesMinSize = static_cast<std::uint64_t>(bigFilesMinSize);
  }
  // A stored interval that names no known case keeps the default.
  if (const auto interval = fileLastOpenIntervalFromRawValue(bigFilesLastOpenMoreThan)) {
    model.bigFilesLastOpenMoreThan = *interval;
  }
  if (includeInAssistantAndBackgroundScan) {
    auto groups = casesIn<ScanGroupName>(*includeInAssistantAndBackgroundScan);
    // Keeps the default when no stored piece names a known group, rather than installing an empty
    // list. The same rule applies to the kinds below.
    if (!groups.empty()) {
      model.includeInAssistantAndBackgroundScan = std::move(groups);
    }
  }
  if (excludeFromDuplicatesSearch) {
    // Pieces are taken as they are, with no filtering, so empty pieces stay in the list.
    model.excludeFromDuplicatesSearch = split(*excludeFromDuplicatesSearch);
  }
  if (bigFilesSearchKinds) {
    auto kinds = casesIn<FileType>(*bigFilesSearchKinds);
    if (!kinds.empty()) {
      model.bigFilesSearchKinds = std::move(kinds);
    }
  }
  return model;
}

} // namespace lmr
