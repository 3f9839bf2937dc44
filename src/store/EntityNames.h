#pragma once

#include <string_view>

namespace lmr {

// The names under which the store's operations look up their entities (LMRData::entityNames).
// Every entity is named after its row type except the cleaning history, "CleanHistory", whose
// row type is MOCleanHistory.
struct EntityNames {
  static constexpr std::string_view scanGroup = "MOScanGroup";
  static constexpr std::string_view scanSubGroup = "MOScanSubGroup";
  static constexpr std::string_view scanSection = "MOScanSection";
  static constexpr std::string_view applicationsInstalled = "MOApplicationsInstalled";
  static constexpr std::string_view duplicates = "MODuplicates";
  static constexpr std::string_view duplicatesDetails = "MODupsDetails";
  static constexpr std::string_view file = "MOFile";
  static constexpr std::string_view language = "MOLanguage";
  static constexpr std::string_view languageURL = "MOLanguageURL";
  static constexpr std::string_view backgroundScanResults = "MOBackgroundScanResults";
  static constexpr std::string_view cleanHistory = "CleanHistory";
  static constexpr std::string_view preferences = "MOPreferences";
  static constexpr std::string_view reportedEvents = "MOReportedEvents";
};

} // namespace lmr
