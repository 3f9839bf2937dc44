/*
 * Tests the localisation cleaner, whose walk groups each ".lproj" folder under its roots by a
 * language code and sums deep sizes, and whose purge removes the folders of languages chosen by
 * full name. Every test works on a root of its own that the fixture creates. A fresh cleaner is
 * built per check, so its recorded size starts from nothing. byCode flattens a found set into a
 * map keyed by code, with folder paths relative to that root, so expectations compare as plain
 * values. English folders are never counted, and an excluded code leaves one log line per folder.
 */
#include "sanitizers/LanguageSanitizer.h"

#include "SanitizerFixture.h"
#include "dispatch/WorkItem.h"

#include <algorithm>
#include <map>

namespace lmr::test {
namespace {

// The walk, grouping and purge shared by the two localisation cleaners, on a root of its own.
class LanguageSanitizerTest : public SanitizerTest {
protected:
  static constexpr const char* root = "Library/Langs";

  // The root exists before any write, so a walk of a test that writes nothing still has a folder
  // to walk.
  LanguageSanitizerTest() { sandbox_.makeDirectories(root); }

  std::string at(const std::string& relative) const {
    return sandbox_.path(std::string(root) + "/" + relative);
  }
  void write(const std::string& relative, std::uint64_t size) const {
    sandbox_.writeFileOfSize(std::string(root) + "/" + relative, size);
  }
  // The cleaner's only root is the fixture's folder; each call builds a new instance.
  LanguageSanitizer cleaner() const { return LanguageSanitizer({sandbox_.folderURL(root)}); }

  // Code -> (bytes, folder paths relative to the root).
  static std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>>
  byCode(const LanguageSet& languages, const std::string& base) {
    // A std::map orders the codes, so the codes collected from it come out sorted, for example
    // {"de", "fr"}.
    std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> result;
    for (const auto& language : languages) {
      // Entries are keyed by the Language's name. A second Language with the same name would
      // overwrite the bytes and append its paths.
      auto& [bytes, paths] = result[language->name];
      bytes = language->size;
      for (const URL& url : language->urls) {
        // Drops the base and its slash: base ".../Library/Langs" and url
        // ".../Library/Langs/A.app/x.lproj" give "A.app/x.lproj". Every url must lie under the
        // base.
        paths.push_back(url.path().substr(base.size() + 1));
      }
    }
    return result;
  }
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>>
  byCode(const LanguageSet& languages) const {
    // Uses the host path of the fixture's root as the base.
    return byCode(languages, sandbox_.path(root));
  }
};

TEST_F(LanguageSanitizerTest, GroupsByLanguageAndKeepsEnglishAndTheExcludedOnes) {
  write("A.app/Contents/Resources/fr.lproj/Main.strings", 100);
  write("A.app/Contents/Resources/fr.lproj/.hidden", 5);
  write("B.app/Contents/Resources/French.lproj/Main.strings", 40);
  write("B.app/Contents/Resources/de.lproj/Main.strings", 7);
  write("A.app/Contents/Resources/en.lproj/Main.strings", 1000);
  write("A.app/Contents/Resources/en_GB.lproj/Main.strings", 1000);
  write("A.app/Contents/Resources/Base.lproj/Main.strings", 1000);
  write("A.app/Contents/Resources/no.lproj/Main.strings", 1000);
  write("A.app/Contents/Resources/notes.txt", 1000);
  struct Case {
    std::vector<std::string> excludeLangs;
    std::vector<std::string> codes;
    std::uint64_t total;
    std::size_t excludedLines;
  };
  for (const Case& each : {Case{{}, {"de", "fr"}, 152, 2}, Case{{"fr"}, {"de"}, 7, 4},
                           Case{{"en", "de"}, {"fr"}, 145, 3}}) {
    // The exclude lists have sizes 0, 1 and 2, so the size alone tells the cases apart.
    SCOPED_TRACE(each.excludeLangs.size());
    // A fresh capture per case keeps the counts of excluded lines from adding up across cases.
    const auto log = captureLog();
    LanguageSanitizer sanitizer = cleaner();
    const auto [total, found] = sanitizer.langs(nullptr, each.excludeLangs);
    const auto languages = byCode(found);
    std::vector<std::string> codes;
    for (const auto& [code, value] : languages) {
      codes.push_back(code);
    }
    EXPECT_EQ(codes, each.codes);
    EXPECT_EQ(total, each.total);
    // The cleaner keeps the same total it returns.
    EXPECT_EQ(sanitizer.size, each.total);
    if (languages.contains("fr")) {
      EXPECT_EQ(languages.at("fr"),
                std::make_pair(std::uint64_t{145},
                               std::vector<std::string>{"A.app/Contents/Resources/fr.lproj",
                                                        "B.app/Contents/Resources/French.lproj"}));
    }
    // One line per excluded folder, never for Base.lproj or no.lproj, which name no language.
    EXPECT_EQ(log->count("Excluded language: "), each.excludedLines);
    // English is logged as excluded in every case, whatever the exclude list holds.
    EXPECT_TRUE(log->contains("Excluded language: en"));
  }
}

// de.lproj holds 10 bytes directly and 20 in its fr.lproj, so "de" gets 30 + 20 = 50. "my" gets 3,
// and the file loose.lproj is recorded under "lo" with its own 9 bytes. The total is 50 + 3 + 9 =
// 62.
TEST_F(LanguageSanitizerTest, NestedFoldersAndTheFirstComponentRule) {
  write("de.lproj/a.strings", 10);
  write("de.lproj/fr.lproj/b.strings", 20);
  write("My.lprojApp.app/Contents/fr.lproj/c.strings", 3);
  write("loose.lproj", 9); // a file named like a folder counts with its own size
  LanguageSanitizer sanitizer = cleaner();
  const auto [total, found] = sanitizer.langs(nullptr, {});
  const auto languages = byCode(found);
  // The nested folder belongs to the language of the outer one, and its bytes count twice.
  EXPECT_EQ(
      languages.at("de"),
      std::make_pair(std::uint64_t{50}, std::vector<std::string>{"de.lproj", "de.lproj/fr.lproj"}));
  // "My.lprojApp.app" is the first component holding ".lproj": "my" is Burmese.
  EXPECT_EQ(languages.at("my"),
            std::make_pair(std::uint64_t{3},
                           std::vector<std::string>{"My.lprojApp.app/Contents/fr.lproj"}));
  EXPECT_EQ(languages.at("lo"),
            std::make_pair(std::uint64_t{9}, std::vector<std::string>{"loose.lproj"}));
  // The inner fr.lproj is recorded under "de" and never as a language of its own.
  EXPECT_FALSE(languages.contains("fr"));
  EXPECT_EQ(total, 62u);
}

// 40 apps, each with fr, de and it folders, hold one file of app * 3 + 1 bytes. Each language
// therefore sums to 3 * 780 + 40 = 2380 bytes. The three real languages plus the linked "es" make
// 4 languages.
TEST_F(LanguageSanitizerTest, SizesAgreeWithTheDeepSizeOfEachFolder) {
  for (int app = 0; app < 40; ++app) {
    for (const char* code : {"fr", "de", "it"}) {
      write("App" + std::to_string(app) + ".app/Contents/Resources/" + code + ".lproj/sub/f" +
                std::to_string(app),
            static_cast<std::uint64_t>(app * 3 + 1));
    }
  }
  // A link is recorded as itself, neither followed nor sized.
  sandbox_.makeSymlink("/", std::string(root) + "/App0.app/Contents/Resources/es.lproj");
  // Each language's size must equal the deep size of its own folders, measured one by one.
  LanguageSanitizer sanitizer = cleaner();
  const auto [total, found] = sanitizer.langs(nullptr, {});
  std::uint64_t sum = 0;
  for (const auto& language : found) {
    std::uint64_t measured = 0;
    for (const URL& url : language->urls) {
      measured += Language::directorySize(url);
    }
    EXPECT_EQ(language->size, measured) << language->fullName;
    sum += language->size;
  }
  EXPECT_EQ(total, sum);
  // fr, de, it, and es from the link.
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(byCode(found).at("es"),
            std::make_pair(std::uint64_t{0},
                           std::vector<std::string>{"App0.app/Contents/Resources/es.lproj"}));
}

// The roots are the root, a missing folder, a folder inside the root, and the root again. The fr
// folder is still counted once, for 10 bytes.
TEST_F(LanguageSanitizerTest, ARootInsideAnotherIsWalkedOnceAndAMissingRootAddsNothing) {
  write("Inner/fr.lproj/a.strings", 10);
  LanguageSanitizer sanitizer({sandbox_.folderURL(root), sandbox_.folderURL("Nowhere"),
                               URL::fileURL(at("Inner"), true), sandbox_.folderURL(root)});
  const auto [total, found] = sanitizer.langs(nullptr, {});
  const auto languages = byCode(found);
  EXPECT_EQ(languages.at("fr"),
            std::make_pair(std::uint64_t{10}, std::vector<std::string>{"Inner/fr.lproj"}));
  EXPECT_EQ(total, 10u);
}

// A work item cancelled before the walk stops it: nothing is found and the total is 0.
TEST_F(LanguageSanitizerTest, ACancelledWalkGivesNothing) {
  write("fr.lproj/a.strings", 10);
  const auto item = dispatch::WorkItem::make([] {});
  item->cancel();
  LanguageSanitizer sanitizer = cleaner();
  const auto [total, found] = sanitizer.langs(item, {});
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(found.empty());
}

// A first cleaner finds fr (A.app 100 and B.app 40) and de. A hand-made English entry is added, so
// the set holds 3 languages. A second cleaner then purges by full name: French frees 100 + 40 =
// 140. English is logged as not found although it is in the set, and Klingon is not in the set at
// all.
TEST_F(LanguageSanitizerTest, PurgeRemovesOnlyTheChosenLanguagesFoundFolders) {
  const auto log = captureLog();
  write("A.app/fr.lproj/a.strings", 100);
  write("B.app/French.lproj/b.strings", 40);
  write("A.app/de.lproj/a.strings", 7);
  LanguageSanitizer scanner = cleaner();
  const LanguageSet found = scanner.langs(nullptr, {}).found;
  auto english = std::make_shared<Language>("en");
  english->urls = {URL::fileURL(at("A.app/en.lproj"), true)};
  // The en folder is written after the scan, so its survival shows that the purge left it alone.
  write("A.app/en.lproj/a.strings", 1);
  LanguageSet withEnglish = found;
  withEnglish.insert(english);

  LanguageSanitizer sanitizer = cleaner();
  const PurgeResult result = sanitizer.purge(
      SizeDictionary{{"French", 0}, {"English", 0}, {"Klingon", 0}}, Found(withEnglish), nullptr);

  EXPECT_EQ(result.freed, 140u);
  ASSERT_EQ(result.purged.size(), 1u);
  EXPECT_EQ(std::get<std::shared_ptr<Language>>(result.purged[0])->name, "fr");
  EXPECT_FALSE(sandbox_.exists(std::string(root) + "/A.app/fr.lproj"));
  EXPECT_FALSE(sandbox_.exists(std::string(root) + "/B.app/French.lproj"));
  EXPECT_TRUE(sandbox_.exists(std::string(root) + "/A.app/de.lproj/a.strings"));
  EXPECT_TRUE(sandbox_.exists(std::string(root) + "/A.app/en.lproj/a.strings"));
  EXPECT_TRUE(log->contains("Language English not found"));
  EXPECT_TRUE(log->contains("Language Klingon not found"));
  EXPECT_TRUE(log->contains("exists languages: 3"));
}

TEST_F(LanguageSanitizerTest, PurgeCountsOnlyWhatWentAndLeavesForeignFoldersAlone) {
  write("fr.lproj/a.strings", 100);
  write("fr_CA.lproj/b.strings", 30);
  sandbox_.writeFileOfSize("Users/fr.lproj/c.strings", 50);
  auto french = std::make_shared<Language>("fr");
  french->urls = {URL::fileURL(at("fr.lproj"), true), URL::fileURL(at("fr_CA.lproj"), true),
                  URL::fileURL(at("gone.lproj"), true),
                  // A stored list naming a folder of no root of this cleaner.
                  sandbox_.folderURL("Users/fr.lproj"),
                  URL::fileURL(at("../../Users/fr.lproj"), true)};
  fileSystem_->failRemoval(at("fr_CA.lproj"));
  const auto log = captureLog();

  LanguageSanitizer sanitizer = cleaner();
  const PurgeResult result =
      sanitizer.purge(SizeDictionary{{"French", 0}}, Found(LanguageSet{french}), nullptr);

  EXPECT_EQ(result.freed, 100u);
  EXPECT_EQ(result.purged.size(), 1u);
  EXPECT_TRUE(sandbox_.exists("Users/fr.lproj/c.strings"));
  EXPECT_TRUE(sandbox_.exists(std::string(root) + "/fr_CA.lproj/b.strings"));
  EXPECT_EQ(log->count("Not a folder of this cleaner, left alone: "), 2u);
  // The failed removal and the missing folder.
  EXPECT_EQ(log->count("Error delete file: "), 2u);
}

// A chosen language is reported removed, so that the stored results drop it, when its folders
// are gone: removed now, or already gone (removed by hand since the scan: 0 bytes, one line per
// folder). It is not when none of them went: its removals failed, or its stored list names only
// folders of no root of this cleaner.
enum class FrenchFolders { removalsFail, foreign, alreadyGone };

// One parameter: the folders French is given and whether the purge should report it.
struct FoldersCase {
  const char* name;
  FrenchFolders folders;
  bool reportedRemoved;
};

class LanguageFoldersGone : public LanguageSanitizerTest,
                            public testing::WithParamInterface<FoldersCase> {};

// No case frees any bytes. The files in the root's fr.lproj and under Users survive each layout:
// they fail to be removed, they are outside the root, or they are not listed.
TEST_P(LanguageFoldersGone, IsReportedRemovedOnlyWhenItsFoldersAreGone) {
  write("fr.lproj/a.strings", 100);
  write("fr_CA.lproj/b.strings", 30);
  sandbox_.writeFileOfSize("Users/fr.lproj/c.strings", 50);
  auto french = std::make_shared<Language>("fr");
  switch (GetParam().folders) {
  case FrenchFolders::removalsFail:
    french->urls = {URL::fileURL(at("fr.lproj"), true), URL::fileURL(at("fr_CA.lproj"), true)};
    fileSystem_->failRemoval(at("fr.lproj"));
    fileSystem_->failRemoval(at("fr_CA.lproj"));
    break;
  case FrenchFolders::foreign:
    french->urls = {sandbox_.folderURL("Users/fr.lproj")};
    break;
  case FrenchFolders::alreadyGone:
    french->urls = {URL::fileURL(at("fr_BE.lproj"), true), URL::fileURL(at("fr_CH.lproj"), true)};
    break;
  }
  const auto log = captureLog();

  LanguageSanitizer sanitizer = cleaner();
  const PurgeResult result =
      sanitizer.purge(SizeDictionary{{"French", 0}}, Found(LanguageSet{french}), nullptr);

  EXPECT_EQ(result.freed, 0u);
  EXPECT_EQ(result.purged.size(), GetParam().reportedRemoved ? 1u : 0u);
  EXPECT_EQ(log->contains("None of the folders of language French was removed"),
            !GetParam().reportedRemoved);
  if (GetParam().folders == FrenchFolders::alreadyGone) {
    // Each missing folder still logs an error, yet the language counts as removed.
    EXPECT_EQ(log->count("Error delete file: "), 2u);
  }
  EXPECT_TRUE(sandbox_.exists(std::string(root) + "/fr.lproj/a.strings"));
  EXPECT_TRUE(sandbox_.exists("Users/fr.lproj/c.strings"));
}

INSTANTIATE_TEST_SUITE_P(
    LanguageSanitizer, LanguageFoldersGone,
    testing::Values(FoldersCase{"EveryRemovalFailed", FrenchFolders::removalsFail, false},
                    FoldersCase{"OnlyForeignFolders", FrenchFolders::foreign, false},
                    FoldersCase{"AlreadyGone", FrenchFolders::alreadyGone, true}),
    [](const testing::TestParamInfo<FoldersCase>& info) { return info.param.name; });

// A found value holding sizes instead of languages gives the purge nothing to act on.
TEST_F(LanguageSanitizerTest, PurgeOfAnotherKindRemovesNothing) {
  write("fr.lproj/a.strings", 100);
  LanguageSanitizer sanitizer = cleaner();
  const PurgeResult result =
      sanitizer.purge(SizeDictionary{{"French", 0}}, Found(SizeDictionary{}), nullptr);
  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(result.purged.empty());
  EXPECT_TRUE(sandbox_.exists(std::string(root) + "/fr.lproj/a.strings"));
}

} // namespace
} // namespace lmr::test
