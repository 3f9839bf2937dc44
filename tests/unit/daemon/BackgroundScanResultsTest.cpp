#include "daemon/BackgroundScanResults.h"

#include "store/LMRData.h"

#include "support/PurgedOneAtATime.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace lmr {
namespace {

using nlohmann::json;
using SubName = IPCShared::ScanSubGroupName;

// Stored runs of one group, each with a "User cache files" sub-group whose sections are folders;
// a purge run's sections are the folders it emptied.
class BackgroundScanResultsTest : public ::testing::Test {
protected:
  void storeRun(ScanGroupName name, const std::string& user, double created,
                const SectionMap& sections, bool purge = false) {
    ScanSubGroupRecord subgroup;
    subgroup.name = SubName::userCache;
    subgroup.userName = user;
    subgroup.found = sections;
    for (const auto& [key, bytes] : sections) {
      subgroup.size += bytes;
    }
    ScanGroupRecord group;
    group.name = name;
    group.user = user;
    group.created = Date{created};
    group.size = subgroup.size;
    group.subgroups = {subgroup};
    data->store(group, false, purge);
  }

  json modules(const std::optional<std::string>& user) {
    return backgroundScanResultsMessage(
        readBackgroundScanResults(*data, user))["parameters"]["modules"];
  }

  // Section name -> size of the one sub-group of a group entry.
  static std::map<std::string, std::uint64_t> sections(const json& group) {
    std::map<std::string, std::uint64_t> result;
    for (const json& section : group["submodules"].at(0)["sections"]) {
      result[section["sectionName"]] = section["sectionSize"];
    }
    return result;
  }

  static json placeholder(const char* name) {
    return {{"moduleName", name},
            {"moduleSize", 0},
            {"lastScanTimestamp", nullptr},
            {"submodules", json::array()}};
  }

  std::unique_ptr<LMRData> data = LMRData::inMemory();
};

TEST_F(BackgroundScanResultsTest, AnEmptyStoreGivesFourPlaceholdersInOrder) {
  const json message = backgroundScanResultsMessage(readBackgroundScanResults(*data, "alice"));

  EXPECT_EQ(message, json({{"method", "backgroundScanResults"},
                           {"parameters",
                            {{"modules",
                              {placeholder("System"), placeholder("Leftovers"),
                               placeholder("Applications"), placeholder("Duplicates")}}}}}));
}

// The results are the console user's: another user's runs never show, and without a console
// user nothing does.
TEST_F(BackgroundScanResultsTest, TheNewestScanOfTheUserWinsAndNoOtherUsersRunShows) {
  storeRun(ScanGroupName::system, "alice", 100, {{"/a", 10}, {"/b", 20}});
  storeRun(ScanGroupName::system, "alice", 200, {{"/a", 5}});
  storeRun(ScanGroupName::system, "bob", 300, {{"/x", 1}});
  storeRun(ScanGroupName::leftovers, "bob", 300, {{"/y", 2}});

  const json ofAlice = modules("alice");
  EXPECT_EQ(ofAlice[0]["lastScanTimestamp"], 200.0);
  EXPECT_EQ(ofAlice[0]["moduleSize"], 5);
  EXPECT_EQ(sections(ofAlice[0]), (std::map<std::string, std::uint64_t>{{"/a", 5}}));
  EXPECT_EQ(ofAlice[1], placeholder("Leftovers"));

  const json ofBob = modules("bob");
  EXPECT_EQ(sections(ofBob[0]), (std::map<std::string, std::uint64_t>{{"/x", 1}}));
  EXPECT_EQ(sections(ofBob[1]), (std::map<std::string, std::uint64_t>{{"/y", 2}}));

  const json ofNobody = modules(std::nullopt);
  EXPECT_EQ(ofNobody[0], placeholder("System"));
  EXPECT_EQ(ofNobody[1], placeholder("Leftovers"));
}

// Every purge of the user stored after the scan takes out what it emptied, the newer first; a
// purge stored before the scan, or another user's, takes out nothing. The group keeps its
// scanned size, the sub-group the sum of what is left.
TEST_F(BackgroundScanResultsTest, OnlyTheUsersPurgesAfterTheScanAreTakenOut) {
  storeRun(ScanGroupName::system, "alice", 100, {{"/c", 30}}, true);
  storeRun(ScanGroupName::system, "alice", 200, {{"/a", 10}, {"/b", 20}, {"/c", 30}, {"/d", 40}});
  storeRun(ScanGroupName::system, "alice", 300, {{"/a", 10}}, true);
  storeRun(ScanGroupName::system, "alice", 400, {{"/b", 20}}, true);
  storeRun(ScanGroupName::system, "bob", 500, {{"/d", 40}}, true);

  const json system = modules("alice")[0];

  EXPECT_EQ(sections(system), (std::map<std::string, std::uint64_t>{{"/c", 30}, {"/d", 40}}));
  EXPECT_EQ(system["submodules"][0]["submoduleSize"], 70);
  EXPECT_EQ(system["moduleSize"], 100);
  EXPECT_EQ(system["lastScanTimestamp"], 200.0);
}

// A client purges what a scan found one item at a time, more times than the store keeps purge
// runs of a group, with empty and repeated purges between: every item a purge took out stays
// out of the background results, whatever kind of item the group's sub-group holds.
TEST_F(BackgroundScanResultsTest, ItemsPurgedOneAtATimeStayOutHoweverManyPurgesFollow) {
  struct Case {
    ScanGroupName group;
    std::size_t entry;
    SubName subgroup;
    test::AddItem add;
    const char* shownAs; // the section of the key "nl"
  };
  const Case cases[] = {
      {ScanGroupName::system, 0, SubName::userCache, test::addSection, "nl"},
      {ScanGroupName::system, 0, SubName::i18nApps, test::addLanguage, "Dutch"},
      {ScanGroupName::applications, 2, SubName::applications, test::addApplication, "nl"},
      {ScanGroupName::duplicates, 3, SubName::duplicates, test::addDuplicateSet, "nl"},
  };
  for (const Case& kind : cases) {
    SCOPED_TRACE(rawValue(kind.subgroup));
    data = LMRData::inMemory();
    test::storeScanThenPurgesOneAtATime(*data, kind.group, kind.subgroup, kind.add, "de");

    const json group = modules("alice")[kind.entry];

    EXPECT_EQ(sections(group), (std::map<std::string, std::uint64_t>{{kind.shownAs, 1}}));
    EXPECT_LE(data->purgeHistory().size(), 4U + LMRData::keptPurgeRuns)
        << "the empty and repeated purges are not all kept";
  }
}

TEST_F(BackgroundScanResultsTest, OnlyTheFourBackgroundGroupsTakePartInTheirOrder) {
  storeRun(ScanGroupName::duplicates, "alice", 100, {{"/dups", 1}});
  storeRun(ScanGroupName::memory, "alice", 200, {{"/memory", 2}});
  storeRun(ScanGroupName::bigFiles, "alice", 200, {{"/big", 3}});
  storeRun(ScanGroupName::threats, "alice", 200, {{"/threat", 4}});
  storeRun(ScanGroupName::applications, "alice", 300, {{"/apps", 5}});

  const json entries = modules("alice");

  ASSERT_EQ(entries.size(), 4U);
  EXPECT_EQ(entries[0], placeholder("System"));
  EXPECT_EQ(entries[1], placeholder("Leftovers"));
  EXPECT_EQ(entries[2]["moduleName"], "Applications");
  EXPECT_EQ(entries[2]["moduleSize"], 5);
  EXPECT_EQ(entries[3]["moduleName"], "Duplicates");
  EXPECT_EQ(entries[3]["moduleSize"], 1);
}

} // namespace
} // namespace lmr
