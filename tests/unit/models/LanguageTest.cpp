/*
 * Checks the Language model: its fixed table of two-letter codes and English names, and how a code
 * or name is resolved. Construction accepts an exact code or an exact English name, while
 * getLangName also reads localisation folder names, ignores case and drops region suffixes.
 * directorySize sums file bytes under a URL without following links. purge deletes only .lproj
 * folders from a language's URLs and reports what it freed. Identity depends on the code alone,
 * compared by value, and canonically equivalent spellings count as equal.
 */
#include "models/Language.h"

#include "ModelsTestFixture.h"
#include "models/SharedSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

namespace lmr {
namespace {

// Every code has two characters and every English name appears once, so a name can be looked up in
// reverse. The pairs listed below pin names that are not the usual language name, and no is absent
// while nb and nn are present.
TEST(LanguageTable, HoldsEveryCodeOnceWithItsExactEnglishName) {
  const auto& names = Language::LanguageNamesDictionary();
  EXPECT_EQ(names.size(), 111u);
  std::unordered_set<std::string> englishNames;
  for (const auto& [code, englishName] : names) {
    EXPECT_EQ(code.size(), 2u) << code;
    EXPECT_TRUE(englishNames.insert(englishName).second) << englishName;
  }
  for (const auto& [code, englishName] : {std::pair{"pt", "Portugal"},
                                          {"jp", "Japan"},
                                          {"ja", "Japanese"},
                                          {"nb", "Norwegian"},
                                          {"nn", "Nynorsk"},
                                          {"gd", "Scottish"},
                                          {"be", "Byelorussian"},
                                          {"fa", "Farsi"},
                                          {"se", "Sami"},
                                          {"mo", "Moldavian"},
                                          {"ug", "Uighur"},
                                          {"tg", "Tajiki"}}) {
    EXPECT_EQ(names.at(code), englishName) << code;
  }
  EXPECT_FALSE(names.contains("no"));
  // English is the only language treated as important for system integrity.
  EXPECT_EQ(Language::systemIntegrityImportantLanguageNames(),
            (std::set<std::string, std::less<>>{"en"}));
  EXPECT_EQ(Language::LanguageExtension, ".lproj");
}

struct NameCase {
  const char* given;
  const char* name;
  const char* fullName;
};

void PrintTo(const NameCase& value, std::ostream* out) {
  *out << value.given;
}

class LanguageWithName : public testing::TestWithParam<NameCase> {};

// A code or an exact English name fills both name and fullName. Any other input, wrong case
// included, leaves the code empty and keeps the given text as fullName. A new Language has no URLs
// and a size of zero.
TEST_P(LanguageWithName, TakesACodeOrAnEnglishName) {
  const Language language(GetParam().given);
  EXPECT_EQ(language.name, GetParam().name);
  EXPECT_EQ(language.fullName, GetParam().fullName);
  EXPECT_TRUE(language.urls.empty());
  EXPECT_EQ(language.size, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageWithName,
    testing::Values(NameCase{"fr", "fr", "French"}, NameCase{"French", "fr", "French"},
                    NameCase{"Japan", "jp", "Japan"}, NameCase{"Japanese", "ja", "Japanese"},
                    NameCase{"Klingon", "", "Klingon"}, NameCase{"FR", "", "FR"},
                    NameCase{"french", "", "french"}, NameCase{"", "", ""}));

struct FolderCase {
  const char* folder;
  std::optional<std::string> englishName;
};

void PrintTo(const FolderCase& value, std::ostream* out) {
  *out << value.folder;
}

class GetLangName : public testing::TestWithParam<FolderCase> {};

// Folder names resolve more loosely than the constructor does. Case is ignored, a region after _
// or - is dropped, everything from the first .lproj on is cut off, and a bare code or English name
// works without the extension. Base, x, no and an empty name give nothing.
TEST_P(GetLangName, GivesTheEnglishNameOfAFolder) {
  EXPECT_EQ(Language::getLangName(GetParam().folder), GetParam().englishName) << GetParam().folder;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetLangName,
    testing::Values(FolderCase{"fr.lproj", "French"}, FolderCase{"French.lproj", "French"},
                    FolderCase{"FR.lproj", "French"}, FolderCase{"fr_CA.lproj", "French"},
                    FolderCase{"fr-CA.lproj", "French"}, FolderCase{"English.lproj", "English"},
                    FolderCase{"en_GB.lproj", "English"}, FolderCase{"pt_BR.lproj", "Portugal"},
                    FolderCase{"zh-Hans.lproj", "Chinese"}, FolderCase{"Japan.lproj", "Japan"},
                    FolderCase{"no.lproj", std::nullopt}, FolderCase{"Base.lproj", std::nullopt},
                    FolderCase{"x.lproj", std::nullopt}, FolderCase{".lproj", std::nullopt},
                    FolderCase{"", std::nullopt}, FolderCase{"fr.lproj.lproj", "French"},
                    FolderCase{"fr.lproj.bak", "French"}, FolderCase{"German", "German"},
                    FolderCase{"de", "German"},
                    // Two characters are two user-perceived characters, not two bytes.
                    FolderCase{"e\xcc\x81.lproj", std::nullopt},
                    FolderCase{"\xc3\xa9n.lproj", std::nullopt}));

using LanguageTest = test::ModelsTest;

// Five calls give only three lines: the empty name logs nil, while Base.lproj and x.lproj log
// nothing. An English folder name logs the name itself, and a region folder logs an Optional
// wrapping the name.
TEST_F(LanguageTest, GetLangNameLogsWhatItFound) {
  const auto capture = captureLog();
  Language::getLangName("");
  Language::getLangName("English.lproj");
  Language::getLangName("fr_CA.lproj");
  Language::getLangName("Base.lproj");
  Language::getLangName("x.lproj");
  // The logger composes lines concurrently, so their order in the file is not fixed.
  EXPECT_THAT(
      capture->messages(),
      testing::UnorderedElementsAreArray(std::vector<std::string>{
          R"("===== MY getLangName: = nil")", R"("===== MY getLangName:English.lproj = English")",
          R"x("===== MY getLangName:fr_CA.lproj = Optional(\"French\")")x"}));
}

// Hidden files and the files inside a package count, but links and their targets do not: 100 + 50
// + 30 + 7 = 187, and the 10000 bytes outside the tree are never counted.
TEST_F(LanguageTest, DirectorySizeCountsHiddenFilesAndPackagesButNoLinks) {
  root_.writeFile("tree/a.txt", std::string(100, 'a'));
  root_.writeFile("tree/.hidden", std::string(50, 'h'));
  root_.makeDirectories("tree/empty");
  root_.writeFile("tree/Some.app/Contents/MacOS/Some", std::string(30, 'x'));
  root_.writeFile("tree/deep/er/.b", std::string(7, 'b'));
  root_.writeFile("outside/big", std::string(10000, 'o'));
  root_.makeSymlink(root_.path("outside/big"), "tree/link-to-file");
  root_.makeSymlink(root_.path("outside"), "tree/link-to-folder");
  EXPECT_EQ(Language::directorySize(fileURL("tree", true)), 187u);
}

// Subfolders add nothing of their own, so folder is 100 + 50 = 150. An empty folder is 0, and a
// plain file is measured as its own size.
TEST_F(LanguageTest, DirectorySizeOfWhatHoldsNothing) {
  root_.makeDirectories("empty");
  root_.writeFile("plain", std::string(20, 'p'));
  root_.writeFile("folder/a", std::string(100, 'a'));
  root_.writeFile("folder/b", std::string(50, 'b'));
  root_.makeDirectories("folder/sub");
  root_.makeSymlink(root_.path("folder"), "link");
  EXPECT_EQ(Language::directorySize(fileURL("folder", true)), 150u);
  EXPECT_EQ(Language::directorySize(fileURL("empty", true)), 0u);
  EXPECT_EQ(Language::directorySize(fileURL("plain")), 20u);
  // A link to a folder is measured as the link itself, never as the folder it names.
  EXPECT_EQ(Language::directorySize(fileURL("link")), 0u);
}

// A path that is missing and one whose size cannot be read both give 0 and print exactly one
// newline-terminated line on standard output.
TEST_F(LanguageTest, DirectorySizeOfAMissingOrUnreadablePathIsZeroWithOneLineOnStandardOutput) {
  root_.writeFile("unreadable", std::string(20, 'u'));
  fileSystem_->failSize(root_.path("unreadable"));
  for (const char* path : {"missing", "unreadable"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Language::directorySize(fileURL(path)), 0u) << path;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(printed.empty()) << path;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
  }
}

// One of the two folders cannot be removed. Only the 40 bytes of the folder that was removed count
// as freed, and purge leaves the language's urls and size as they were.
TEST_F(LanguageTest, PurgeRemovesWhatItCanAndCountsOnlyThat) {
  root_.writeFile("A.app/Contents/Resources/fr.lproj/Localizable.strings", std::string(40, 'f'));
  root_.writeFile("B.app/Contents/Resources/fr.lproj/Localizable.strings", std::string(60, 'f'));
  const URL removable = fileURL("A.app/Contents/Resources/fr.lproj", true);
  const URL stuck = fileURL("B.app/Contents/Resources/fr.lproj", true);
  fileSystem_->failRemoval(stuck.path());
  Language french("fr");
  french.urls = {removable, stuck};
  french.size = 100;
  const auto capture = captureLog();

  const Language::PurgeOutcome outcome = french.purge();

  EXPECT_EQ(outcome.freed, 40u);
  EXPECT_EQ(outcome.removed, 1u);

  EXPECT_FALSE(std::filesystem::exists(removable.path()));
  EXPECT_TRUE(std::filesystem::exists(stuck.path()));
  EXPECT_EQ(french.urls.size(), 2u);
  EXPECT_EQ(french.size, 100u);
  // The failed removal logs one error, while a Remove line is logged for each URL that is
  // attempted.
  EXPECT_EQ(capture->count("Error delete file: "), 1u);
  EXPECT_TRUE(capture->contains("\"Remove: " + removable.description() + "\""));
  EXPECT_TRUE(capture->contains("\"Remove: " + stuck.description() + "\""));
}

// Documents is listed, but purge removes only the .lproj folder, so the freed count is the single
// byte of x.
TEST_F(LanguageTest, PurgeRemovesNothingButLocalisationFolders) {
  root_.writeFile("Documents/report.txt", "keep me");
  root_.writeFile("Documents/fr.lproj/x", "x");
  Language french("fr");
  french.urls = {fileURL("Documents", true), fileURL("Documents/fr.lproj", true)};

  EXPECT_EQ(french.purge().freed, 1u);

  EXPECT_TRUE(std::filesystem::exists(root_.path("Documents/report.txt")));
  EXPECT_EQ(fileSystem_->removals(), std::vector<std::string>{root_.path("Documents/fr.lproj")});
}

// Constructing from French resolves to the code fr, so the set rejects it as a duplicate and keeps
// the first entry, size included.
TEST(LanguageIdentity, IsTheCodeAlone) {
  SharedSet<Language> languages;
  auto first = std::make_shared<Language>("fr");
  first->size = 10;
  EXPECT_TRUE(languages.insert(first).second);
  EXPECT_FALSE(languages.insert(std::make_shared<Language>("French")).second);
  EXPECT_EQ(*languages.begin(), first);
  EXPECT_TRUE(languages.insert(std::make_shared<Language>("de")).second);
  EXPECT_EQ(languages.size(), 2u);
}

// Languages equal only by value: even when every hash collides they stay apart.
TEST(LanguageIdentity, CollidingHashesDoNotMergeLanguages) {
  struct Colliding {
    std::size_t operator()(const std::shared_ptr<Language>&) const { return 7; }
  };
  // PointeeEqual compares the languages themselves, so a set whose hashes all collide still keeps
  // fr, de and it apart and merges the second fr.
  std::unordered_set<std::shared_ptr<Language>, Colliding, PointeeEqual<Language>> languages;
  for (const char* code : {"fr", "de", "it", "fr"}) {
    languages.insert(std::make_shared<Language>(code));
  }
  EXPECT_EQ(languages.size(), 3u);
}

// The two names are the precomposed and decomposed spellings that the variables name. They must
// compare equal and hash equally, or sets would keep both.
TEST(LanguageIdentity, CanonicallyEquivalentNamesAreEqualWithEqualHashes) {
  Language precomposed("x");
  Language decomposed("y");
  precomposed.name = "\xc3\xa9";
  decomposed.name = "e\xcc\x81";
  EXPECT_EQ(precomposed, decomposed);
  EXPECT_EQ(precomposed.hash(), decomposed.hash());
}

// asDictionary gives the full name and the size, while description gives the full name, the size
// and the number of URLs.
TEST(LanguageForms, DictionaryAndDescription) {
  Language french("French");
  french.urls = {URL::fileURL("/a/fr.lproj", true), URL::fileURL("/b/fr.lproj", true)};
  french.size = 1234;
  EXPECT_EQ(french.asDictionary(),
            nlohmann::json::parse(R"({"sectionName": "French", "sectionSize": 1234})"));
  EXPECT_EQ(french.description(), "Name = French, Size = 1234, Files = 2");
}

} // namespace
} // namespace lmr
