/*
 * Checks the ScanSubGroup operations that drop from one result field every item matching an entry
 * of a given list, and how each then recomputes size. Sections, duplicate sets, languages,
 * applications and big files each match on their own key, and names and paths match across their
 * precomposed and decomposed Unicode spellings. Afterwards size is the sum of the field the
 * operation works on, held at the largest value instead of wrapping.
 */
#include "scan/ScanSubGroup.h"

#include "ScanItems.h"
#include "ScanTestFixture.h"

namespace lmr::test {
namespace {

using Sub = IPCShared::ScanSubGroupName;

// One name in its two Unicode normalisations: precomposed and decomposed.
const std::string kNFC = "Caf\u00e9";
const std::string kNFD = "Cafe\u0301";

// Collects the names of the items of a field of shared pointers, in order.
template <class Items> std::vector<std::string> namesOf(const Items& items) {
  std::vector<std::string> names;
  for (const auto& item : items) {
    names.push_back(item->name);
  }
  return names;
}

class SubGroupMergingTest : public ScanTest {
protected:
  // This sub-group has no cleaner binding; only the merging operations are used on it.
  ScanSubGroup subgroup_{Sub::trashBin, "alice", "", std::nullopt};
};

TEST_F(SubGroupMergingTest, SectionsAreDroppedByKeyWhateverTheirBytes) {
  ASSERT_NE(kNFC, kNFD);
  subgroup_.found = {{"/a", 10}, {"/b", 20}, {"/" + kNFC, 5}};
  subgroup_.foundDups = {duplicateSet("untouched", 1)};
  subgroup_.toPurge = {{"/a", 0}};
  // "/a" is dropped even though the sizes differ, and the precomposed entry is dropped by its
  // decomposed key. "/elsewhere" is not in found and is ignored, leaving size 20 from "/b".
  // foundDups and toPurge are left as they were.
  subgroup_.xorSections({{"/a", 999}, {"/" + kNFD, 0}, {"/elsewhere", 1}});
  EXPECT_EQ(subgroup_.found, (SizeDictionary{{"/b", 20}}));
  EXPECT_EQ(subgroup_.size, 20U);
  EXPECT_EQ(subgroup_.foundDups.size(), 1U);
  EXPECT_EQ(subgroup_.toPurge, (SizeDictionary{{"/a", 0}}));
}

TEST_F(SubGroupMergingTest, NothingToDropStillRecomputesTheSize) {
  subgroup_.found = {{"/a", 10}, {"/b", 20}};
  subgroup_.size = 1;
  // Even an empty list resets size, here to 10 + 20 = 30 in place of the stale 1.
  subgroup_.xorSections({});
  EXPECT_EQ(subgroup_.size, 30U);

  // The operation of another field than the one holding the data leaves nothing to count.
  subgroup_.xorDuplicates({});
  // foundDups is empty, so size becomes 0, while found still holds its two entries.
  EXPECT_EQ(subgroup_.size, 0U);
  EXPECT_EQ(subgroup_.found.size(), 2U);
}

TEST_F(SubGroupMergingTest, LanguagesAreDroppedByCode) {
  auto decomposed = language("x", 1);
  decomposed->name = kNFD;
  auto precomposed = language("x", 4);
  precomposed->name = kNFC;
  subgroup_.foundLangs = {language("fr", 10, {"/System/Library/fr.lproj"}), language("de", 20),
                          precomposed};
  // The same code in other folders is the same language.
  subgroup_.xorLanguages({language("fr", 99, {"/Applications/A.app/fr.lproj"}), decomposed});
  // "fr" matches despite its other folder and size, and the two "x" entries share their code. That
  // leaves only "de", with a size of 20.
  ASSERT_EQ(subgroup_.foundLangs.size(), 1U);
  EXPECT_EQ((*subgroup_.foundLangs.begin())->name, "de");
  EXPECT_EQ(subgroup_.size, 20U);
}

TEST_F(SubGroupMergingTest, ApplicationsAreDroppedByName) {
  subgroup_.foundApps = {application("/Applications/A.app", "A", 1),
                         application("/Applications/Cafe.app", kNFC, 2),
                         application("/Applications/N1.app", std::nullopt, 4),
                         application("/Applications/N2.app", std::nullopt, 8)};
  // The two Cafe spellings match despite different paths, and the one unnamed entry drops both
  // unnamed apps. Only A remains, with a size of 1.
  subgroup_.xorApplications({application("/Elsewhere/Cafe.app", kNFD, 0),
                             application("/Elsewhere/N.app", std::nullopt, 0)});
  ASSERT_EQ(subgroup_.foundApps.size(), 1U);
  EXPECT_EQ((*subgroup_.foundApps.begin())->name, "A");
  EXPECT_EQ(subgroup_.size, 1U);
}

TEST_F(SubGroupMergingTest, AnUnnamedApplicationMatchesNoNamedOne) {
  subgroup_.foundApps = {application("/Applications/A.app", "A", 1),
                         application("/Applications/N.app", std::nullopt, 4)};
  // An unnamed entry at A's own path leaves the named A in place; it drops only the unnamed N.
  subgroup_.xorApplications({application("/Applications/A.app", std::nullopt, 0)});
  ASSERT_EQ(subgroup_.foundApps.size(), 1U);
  EXPECT_EQ((*subgroup_.foundApps.begin())->name, "A");

  subgroup_.foundApps.insert(application("/Applications/N.app", std::nullopt, 4));
  // A named N does not drop the unnamed N, so two apps remain and size is 1 + 4 = 5.
  subgroup_.xorApplications({application("/Applications/N.app", "N", 0)});
  EXPECT_EQ(subgroup_.foundApps.size(), 2U);
  EXPECT_EQ(subgroup_.size, 5U);
}

TEST_F(SubGroupMergingTest, DuplicateSetsAreDroppedByNameKeepingTheOrder) {
  subgroup_.foundDups = {duplicateSet("a", 1), duplicateSet("b", 2), duplicateSet("a", 4),
                         duplicateSet(kNFC, 8), duplicateSet("c", 16)};
  // Both "a" sets go, and the precomposed one is dropped by the decomposed name. "b" and "c" stay
  // in their original order, for a size of 2 + 16 = 18.
  subgroup_.xorDuplicates({duplicateSet("a", 0), duplicateSet(kNFD, 0)});
  EXPECT_EQ(namesOf(subgroup_.foundDups), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(subgroup_.size, 18U);
}

TEST_F(SubGroupMergingTest, BigFilesAreDroppedByStandardizedPath) {
  subgroup_.foundBigFiles = {fileAt("/p/x.mov", 1), fileAt("/p/y.mov", 2),
                             fileAt("/p/" + kNFC + ".mov", 4), fileAt("/p/z.mov", 8)};
  // "/p/./films/../x.mov" standardizes to "/p/x.mov" and drops x.mov, and the decomposed path
  // drops the precomposed file. What is left is 2 + 8 = 10.
  subgroup_.minusBigFiles({fileAt("/p/./films/../x.mov", 0), fileAt("/p/" + kNFD + ".mov", 0)});
  std::vector<std::string> paths;
  for (const auto& file : subgroup_.foundBigFiles) {
    paths.push_back(file->fileURL.path());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/p/y.mov", "/p/z.mov"}));
  EXPECT_EQ(subgroup_.size, 10U);
}

TEST_F(SubGroupMergingTest, SizesAddUpWithoutWrapping) {
  subgroup_.found = {{"/a", std::numeric_limits<std::uint64_t>::max()}, {"/b", 2}};
  // The maximum plus 2 stays at the maximum instead of wrapping round to 1.
  subgroup_.xorSections({});
  EXPECT_EQ(subgroup_.size, std::numeric_limits<std::uint64_t>::max());
}

} // namespace
} // namespace lmr::test
