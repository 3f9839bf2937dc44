/*
 * Tests of ScanGroup scan and purge, run against a sandboxed file tree and fake cleaners. The
 * fixture binds each sub-group to a FakeSanitizer and keeps that fake in fakes_, in the order
 * fakeSubGroup was called. The tests then read each cleaner's calls, preferences and flags by that
 * index. The cases cover default sub-groups, summing sizes, cancelling before and during a scan,
 * summing a purge, memory and empty groups, and the Photos flags of a duplicates purge.
 */
#include "scan/ScanGroup.h"

#include "FakeSanitizer.h"
#include "ScanItems.h"
#include "ScanTestFixture.h"

#include "dispatch/WorkItem.h"
#include "foundation/LogText.h"

namespace lmr::test {
namespace {

using Sub = IPCShared::ScanSubGroupName;
using Kind = SanitizerKind;

class ScanGroupRunTest : public ScanTest {
protected:
  // Every group in these tests is made for alice, so the sandbox holds that user before any test
  // body runs.
  ScanGroupRunTest() { sandbox_.addUser("alice"); }

  // A sub-group of that name bound to a new fake cleaner of that kind, which answers a scan
  // with `bytes`.
  std::shared_ptr<ScanSubGroup> fakeSubGroup(Sub name, Kind kind, std::uint64_t bytes = 0) {
    // The same byte count is set for a scan, a language scan and a purge, so a sub-group reports
    // one number whichever path its kind takes: the folders fake answers 100 through scanResult
    // and the languages fake 20 through langsResult.
    auto fake = std::make_shared<FakeSanitizer>();
    fake->scanResult = {bytes, {{"/folder", bytes}}};
    fake->langsResult.total = bytes;
    fake->purgeResult = {bytes, {SizeDictionary{{"/folder", bytes}}}};
    // The position here matches the order of fakeSubGroup calls, which is how tests pick a
    // sub-group's fake, e.g. fakes_[1] for the second.
    fakes_.push_back(fake);
    return std::make_shared<ScanSubGroup>(name, "alice", "", FakeSanitizer::bind(fake, kind));
  }

  static std::shared_ptr<dispatch::WorkItem> workItem() {
    // The empty body means the item does nothing itself; tests only cancel it to stand for a
    // user's cancel.
    return dispatch::WorkItem::make([] {});
  }

  std::vector<std::shared_ptr<FakeSanitizer>> fakes_;
};

TEST_F(ScanGroupRunTest, AGroupWithoutSubGroupsScansTheDefaultsOfItsName) {
  const std::string pictures = sandbox_.path("Users/alice/Pictures");
  const std::vector<std::pair<ScanGroupName, std::vector<Sub>>> cases{
      {ScanGroupName::system,
       {Sub::userLog, Sub::userCache, Sub::systemCache, Sub::systemLog, Sub::i18nApps,
        Sub::i18nSystem}},
      {ScanGroupName::leftovers,
       {Sub::photosCache, Sub::trashBin, Sub::temporaryFiles, Sub::mailAttachments,
        Sub::appsLeftovers}},
      {ScanGroupName::threats, {}},
      {ScanGroupName::memory, {Sub::memory}},
      {ScanGroupName::duplicates, {Sub::duplicates}},
      {ScanGroupName::applications, {Sub::applications}},
      {ScanGroupName::archive, {}},
      {ScanGroupName::extensions, {}},
      {ScanGroupName::bigFiles, {Sub::bigFiles}},
  };
  // The table must list each ScanGroupName, so adding a name without adding its defaults here
  // fails this assertion.
  ASSERT_EQ(cases.size(), allCases<ScanGroupName>().size());
  for (const auto& [name, defaults] : cases) {
    SCOPED_TRACE(std::string(rawValue(name)));
    EXPECT_EQ(defaultSubGroups(name), defaults);
    // An empty sub-group list makes the scan fill in the defaults, each taking the group's user
    // and its path.
    ScanGroup group(name, "alice", {});
    group.path = pictures;
    group.scan(workItem());
    EXPECT_EQ(namesOf(group.subgroups), defaults);
    for (const auto& subgroup : group.subgroups) {
      EXPECT_EQ(subgroup->userName, "alice");
      EXPECT_EQ(subgroup->path, pictures);
    }
    // They stay: a second scan does not add them again, and the reply shows them.
    group.scan(workItem());
    EXPECT_EQ(group.subgroups.size(), defaults.size());
    // The reply's "submodules" array lists the defaults too, one entry each.
    EXPECT_EQ(group.asDictionary()["submodules"].size(), defaults.size());
  }
}

TEST_F(ScanGroupRunTest, TheSystemGroupScansTheUsersFolders) {
  sandbox_.writeFileOfSize("Users/alice/Library/Caches/com.example/cache.db", 300);
  sandbox_.writeFileOfSize("Users/alice/Library/Logs/app.log", 20);
  sandbox_.writeFileOfSize("Library/Caches/system.cache", 5);
  // Built from a request dictionary rather than directly, with real cleaners reading the sandbox:
  // 300 + 20 + 5 = 325 bytes in all.
  const auto group = ScanGroup::make({{"moduleName", "System"}, {"userName", "alice"}}, "");
  ASSERT_TRUE(group.has_value());
  (*group)->scan(workItem());
  const nlohmann::json reply = (*group)->asDictionary();
  EXPECT_EQ(reply["moduleSize"], 325U);
  ASSERT_EQ(reply["submodules"].size(), 6U);
  // Entries follow the default order userLog, userCache, systemCache, so the sizes read 20, 300,
  // 5.
  EXPECT_EQ(reply["submodules"][0]["submoduleName"], "User log files");
  EXPECT_EQ(reply["submodules"][0]["submoduleSize"], 20U);
  EXPECT_EQ(reply["submodules"][1]["submoduleSize"], 300U);
  EXPECT_EQ(reply["submodules"][2]["submoduleSize"], 5U);
}

TEST_F(ScanGroupRunTest, AScanAddsUpItsSubGroupsWithThePreferencesAndLanguages) {
  ScanGroup group(ScanGroupName::system, "alice",
                  {fakeSubGroup(Sub::userCache, Kind::folders, 100),
                   fakeSubGroup(Sub::i18nSystem, Kind::languages, 20)});
  LMRPreferences preferences;
  // A value differing from the default, so the equality check below proves the group's own
  // preferences reached each cleaner.
  preferences.minTrashSizeToClean = 1;
  group.preferences = preferences;
  // Preset to 999 to show that the scan replaces the size rather than adding to it: 100 + 20 =
  // 120.
  group.size = 999;
  group.scan(workItem());
  EXPECT_EQ(group.size, 120U);
  for (const auto& fake : fakes_) {
    EXPECT_EQ(fake->preferencesSeen, preferences);
  }
  // The group's own list, empty here: the cleaner's default is never used.
  EXPECT_TRUE(fakes_[1]->excludedLanguages.empty());
}

TEST_F(ScanGroupRunTest, AScanCancelledBeforeItStartsScansNothingButIsDated) {
  ScanGroup group(ScanGroupName::leftovers, "alice",
                  {fakeSubGroup(Sub::trashBin, Kind::folders, 100)});
  group.size = 999;
  // Starting from zero, the check below proves the scan stamps a date even when it scans nothing.
  group.created = Date{0};
  const auto item = workItem();
  item->cancel();
  group.scan(item);
  // The size is reset from 999 to 0 rather than left as it was.
  EXPECT_EQ(group.size, 0U);
  EXPECT_GT(group.created.timeIntervalSince1970, 0);
  EXPECT_TRUE(fakes_[0]->calls.empty());
}

TEST_F(ScanGroupRunTest, AScanStopsAtTheFirstSubGroupAfterTheCancel) {
  ScanGroup group(ScanGroupName::leftovers, "alice",
                  {fakeSubGroup(Sub::trashBin, Kind::folders, 100),
                   fakeSubGroup(Sub::temporaryFiles, Kind::folders, 10),
                   fakeSubGroup(Sub::photosCache, Kind::folders, 1)});
  const auto item = workItem();
  // The first cleaner cancels the item while it runs; its 100 bytes still count, and the next two
  // sub-groups are never called.
  fakes_[0]->onCall = [item] { item->cancel(); };
  group.scan(item);
  EXPECT_EQ(group.size, 100U);
  EXPECT_EQ(fakes_[0]->calls.size(), 1U);
  EXPECT_TRUE(fakes_[1]->calls.empty());
  EXPECT_TRUE(fakes_[2]->calls.empty());
}

TEST_F(ScanGroupRunTest, APurgeAddsUpWhatEverySubGroupCleaned) {
  const auto log = captureLog();
  ScanGroup group(ScanGroupName::leftovers, "alice",
                  {fakeSubGroup(Sub::trashBin, Kind::folders, 100),
                   fakeSubGroup(Sub::temporaryFiles, Kind::folders, 10)});
  group.preferences = LMRPreferences();
  // The purge result 110 = 100 + 10 replaces this 5.
  group.size = 5;
  // The group does not look at the work item; the cleaners are handed it.
  const auto item = workItem();
  item->cancel();
  EXPECT_EQ(group.purge(item), 110U);
  EXPECT_EQ(group.size, 110U);
  for (const auto& fake : fakes_) {
    EXPECT_EQ(fake->calls, std::vector<std::string>{"purge(what:found:)"});
    EXPECT_TRUE(fake->preferencesSeen.has_value());
  }
  EXPECT_TRUE(log->contains("ScanGroup purging Leftovers"));
  // One log line per sub-group carries the running total: 100 after trashBin, 110 after
  // temporaryFiles.
  EXPECT_TRUE(log->contains(quotedDebugString("LastCleaned after subgroup: trashBin = 100")));
  EXPECT_TRUE(log->contains(quotedDebugString("LastCleaned after subgroup: temporaryFiles = 110")));
}

TEST_F(ScanGroupRunTest, AMemoryGroupWithoutSubGroupsPurgesOneForNobody) {
  hostMemory_->setPageSize(std::uint64_t{4096});
  hostMemory_->setFreePages(std::uint64_t{10});
  // The fake memory purge frees 25 pages of 4096 bytes, so the group reports 25 × 4096 = 102400
  // bytes.
  hostMemory_->setPurge({}, 25);
  ScanGroup group(ScanGroupName::memory, "alice", {});
  EXPECT_EQ(group.purge(workItem()), 25U * 4096U);
  ASSERT_EQ(namesOf(group.subgroups), std::vector<Sub>{Sub::memory});
  // The memory sub-group added for the purge has no user and no path.
  EXPECT_EQ(group.subgroups[0]->userName, "");
  EXPECT_EQ(group.subgroups[0]->path, "");

  // Threats has no default sub-groups, so its purge yields 0, resets the preset 9 to 0 and adds
  // nothing.
  ScanGroup empty(ScanGroupName::threats, "alice", {});
  empty.size = 9;
  EXPECT_EQ(empty.purge(workItem()), 0U);
  EXPECT_EQ(empty.size, 0U);
  EXPECT_TRUE(empty.subgroups.empty());
}

TEST_F(ScanGroupRunTest, ADuplicatesPurgeTellsTheFirstAndLastSubGroupWhetherPhotosRuns) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running);
    photos_->setRunning(running);
    // The fixture lives across both loop rounds; clearing keeps indexes 0 to 2 on this round's
    // fakes.
    fakes_.clear();
    ScanGroup group(ScanGroupName::duplicates, "alice",
                    {fakeSubGroup(Sub::duplicates, Kind::duplicates),
                     fakeSubGroup(Sub::duplicates, Kind::duplicates),
                     fakeSubGroup(Sub::duplicates, Kind::duplicates)});
    group.purge(workItem());
    // Only the first sub-group gets the start flag and only the last the finish flag, each equal
    // to whether Photos runs; the middle one gets neither.
    EXPECT_EQ(group.subgroups[0]->requireAdditionActionOnCleaningStart, running);
    EXPECT_FALSE(group.subgroups[0]->requireAdditionActionOnCleaningFinish);
    EXPECT_FALSE(group.subgroups[1]->requireAdditionActionOnCleaningStart);
    EXPECT_FALSE(group.subgroups[1]->requireAdditionActionOnCleaningFinish);
    EXPECT_FALSE(group.subgroups[2]->requireAdditionActionOnCleaningStart);
    EXPECT_EQ(group.subgroups[2]->requireAdditionActionOnCleaningFinish, running);
    // The cleaners are handed the flags of their sub-groups.
    EXPECT_EQ(fakes_[0]->startFlagSeen, running);
    EXPECT_FALSE(fakes_[1]->startFlagSeen || fakes_[1]->finishFlagSeen);
    EXPECT_EQ(fakes_[2]->finishFlagSeen, running);
  }
}

TEST_F(ScanGroupRunTest, ASingleDuplicatesSubGroupGetsBothFlags) {
  // With one sub-group, it is both first and last, so its cleaner sees both flags.
  photos_->setRunning(true);
  ScanGroup group(ScanGroupName::duplicates, "alice",
                  {fakeSubGroup(Sub::duplicates, Kind::duplicates)});
  group.purge(workItem());
  EXPECT_TRUE(fakes_[0]->startFlagSeen);
  EXPECT_TRUE(fakes_[0]->finishFlagSeen);
}

TEST_F(ScanGroupRunTest, OnlyTheDuplicatesGroupAsksWhetherPhotosRuns) {
  const auto log = captureLog();
  photos_->setRunning(true);
  ScanGroup emptyDuplicates(ScanGroupName::duplicates, "alice", {});
  emptyDuplicates.purge(workItem());
  ScanGroup leftovers(ScanGroupName::leftovers, "alice",
                      {fakeSubGroup(Sub::trashBin, Kind::folders)});
  // A leftovers purge hands no Photos flags even while Photos runs.
  leftovers.purge(workItem());
  EXPECT_FALSE(fakes_[0]->startFlagSeen || fakes_[0]->finishFlagSeen);
  // Two purges log the Photos check once: the empty duplicates group asks, the leftovers group
  // does not.
  EXPECT_EQ(log->count("Photos running ("), 1U);
}

} // namespace
} // namespace lmr::test
