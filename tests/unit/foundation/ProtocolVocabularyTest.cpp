/*
 * Checks how the protocol enums map to their wire strings. fromRawValue accepts only the exact,
 * case- and space-sensitive text and returns nullopt for anything else. rawValue gives the string
 * back, and allCases lists the cases in declaration order. Statuses map from the integers 0 and 1,
 * and each key constant equals its own name.
 */
#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "foundation/ScanGroupName.h"
#include "foundation/ScanSubGroupName.h"

#include <gtest/gtest.h>

namespace lmr {
namespace {

TEST(ProtocolVocabulary, MethodRawValuesMatchExactly) {
  EXPECT_EQ(fromRawValue<RemoteMessageMethod>("scan"), RemoteMessageMethod::scan);
  // Letter case and a trailing space both fail the lookup, so parsing does no normalising of the
  // text it is given.
  EXPECT_EQ(fromRawValue<RemoteMessageMethod>("Scan"), std::nullopt);
  EXPECT_EQ(fromRawValue<RemoteMessageMethod>("scan "), std::nullopt);
  EXPECT_EQ(fromRawValue<RemoteMessageMethod>(""), std::nullopt);
  EXPECT_EQ(rawValue(RemoteMessageMethod::getBackgroundScanResults), "getBackgroundScanResults");
  // Every case round-trips, so no two raw values collide.
  for (auto method : allCases<RemoteMessageMethod>()) {
    EXPECT_EQ(fromRawValue<RemoteMessageMethod>(rawValue(method)), method);
  }
  // The count pins how many methods exist, so adding or removing one means updating this number
  // along with the round-trip loop above.
  EXPECT_EQ(allCases<RemoteMessageMethod>().size(), 18u);
}

TEST(ProtocolVocabulary, SubGroupNamesAreDisplayNames) {
  using IPCShared::ScanSubGroupName;
  EXPECT_EQ(fromRawValue<ScanSubGroupName>("Trash Bin"), ScanSubGroupName::trashBin);
  EXPECT_EQ(fromRawValue<ScanSubGroupName>("Trash bin"), std::nullopt);
  EXPECT_EQ(rawValue(ScanSubGroupName::photosCache), "Photos cache and recently deleted");
  EXPECT_EQ(rawValue(ScanSubGroupName::i18nSystem), "MacOS localizations");
  const auto cases = allCases<ScanSubGroupName>();
  // ASSERT stops the test on a wrong size, so front() and back() below are never called on an
  // empty list.
  ASSERT_EQ(cases.size(), 16u);
  EXPECT_EQ(cases.front(), ScanSubGroupName::systemCache);
  EXPECT_EQ(cases.back(), ScanSubGroupName::bigFiles);
}

TEST(ProtocolVocabulary, GroupNames) {
  EXPECT_EQ(fromRawValue<ScanGroupName>("Archives"), ScanGroupName::archive);
  EXPECT_EQ(fromRawValue<ScanGroupName>("Archive"), std::nullopt);
  EXPECT_EQ(fromRawValue<ScanGroupName>("system"), std::nullopt);
  EXPECT_EQ(rawValue(ScanGroupName::bigFiles), "BigFiles");
}

TEST(ProtocolVocabulary, StatusRawValues) {
  EXPECT_EQ(remoteMessageStatusFromRawValue(0), RemoteMessageStatus::failed);
  EXPECT_EQ(remoteMessageStatusFromRawValue(1), RemoteMessageStatus::success);
  // Only 0 and 1 are statuses; any other integer gives nullopt rather than a default status.
  EXPECT_EQ(remoteMessageStatusFromRawValue(2), std::nullopt);
}

TEST(ProtocolVocabulary, KeysEqualTheirNames) {
  namespace K = RemoteMessageKey;
  EXPECT_EQ(K::ScanResults::Application::lastLaunchTimeStamp, "lastLaunchTimeStamp");
  EXPECT_EQ(K::Preferences::bigFilesSearchKind, "bigFilesSearchKind");
  EXPECT_EQ(K::Purge::isCompletePurge, "isCompletePurge");
  EXPECT_EQ(K::BackgroundScanResults::lastScanTimestamp, "lastScanTimestamp");
}

} // namespace
} // namespace lmr
