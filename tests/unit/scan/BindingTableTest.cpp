/*
 * Checks the table that binds each scan sub-group name to a cleaner kind and to the cleaner a
 * ScanSubGroup builds. rows() holds one Row per name, in the order allCases<Sub>() lists them, and
 * EveryNameHasItsRow checks that order so the other tests can walk the table row by row. Each row
 * is built once for the user "alice" with her absolute Pictures path, and once with an empty user
 * and path. The fixture adds alice and one container of hers, which is why the user cache and log
 * rows list the container's folder before her own Library folder.
 */
#include "scan/ScanSubGroup.h"

#include "foundation/LogText.h"
#include "sanitizers/AppsLangsSanitizer.h"
#include "sanitizers/AppsSanitizer.h"
#include "sanitizers/BigFilesSanitizer.h"
#include "sanitizers/DuplicateSanitizer.h"
#include "sanitizers/FolderSanitizers.h"
#include "sanitizers/MemorySanitizer.h"
#include "sanitizers/SystemLangsSanitizer.h"
#include "sanitizers/TrashBinSanitizer.h"

#include "ScanTestFixture.h"

#include <typeindex>

namespace lmr::test {
namespace {

using Sub = IPCShared::ScanSubGroupName;
using Kind = SanitizerKind;

// Rows are compared with allCases<Sub>() by index, so a new sub-group name needs its row at the
// same position; a row with no cleaner expects a null sanitizer and nothing more.
struct Row {
  Sub name;
  // The kind bound for the user "alice", and for no user.
  std::optional<Kind> withUser;
  std::optional<Kind> withoutUser;
  // The class and folders (relative to the root) of the cleaner built for "alice".
  std::optional<std::type_index> cleaner;
  std::vector<std::string> folders;
};

// The machine's application folders, then alice's.
std::vector<std::string> applicationFolders() {
  return {"Applications",
          "Applications/Utilities",
          "Developer/Applications",
          "Applications/Demos",
          "Users/alice/Applications",
          "Users/alice/Applications/Utilities",
          "Users/alice/Developer/Applications",
          "Users/alice/Applications/Demos"};
}

const std::vector<Row>& rows() {
  // A function-local static: built on the first call and then shared by every test, so
  // applicationFolders() runs only once.
  static const std::vector<Row> table{
      {Sub::systemCache,
       Kind::folders,
       Kind::folders,
       typeid(SystemCacheSanitizer),
       {"Library/Caches"}},
      {Sub::systemLog,
       Kind::folders,
       Kind::folders,
       typeid(SystemLogsSanitizer),
       {"var/log", "private/var/folders", "Library/logs"}},
      {Sub::userCache,
       Kind::folders,
       std::nullopt,
       typeid(UserCacheSanitizer),
       {"Users/alice/Library/Containers/com.example.editor/Data/Library/Caches",
        "Users/alice/Library/Caches"}},
      {Sub::userLog,
       Kind::folders,
       std::nullopt,
       typeid(UserLogsSanitizer),
       {"Users/alice/Library/Containers/com.example.editor/Data/Library/Logs",
        "Users/alice/Library/Logs"}},
      {Sub::develJunk, std::nullopt, std::nullopt, std::nullopt, {}},
      // The localisation and applications cleaners are made for any user, none included.
      {Sub::i18nSystem,
       Kind::languages,
       Kind::languages,
       typeid(SystemLangsSanitizer),
       {"Library", "System/Library", "Users/alice/Library"}},
      {Sub::i18nApps, Kind::languages, Kind::languages, typeid(AppsLangsSanitizer),
       applicationFolders()},
      {Sub::mailAttachments,
       Kind::folders,
       std::nullopt,
       typeid(MailDownloadsSanitizer),
       {"Users/alice/Library/Mail Downloads"}},
      {Sub::photosCache,
       Kind::folders,
       std::nullopt,
       typeid(PhotosCacheSanitizer),
       {"Users/alice/Pictures/iPod Photo Cache"}},
      {Sub::trashBin,
       Kind::folders,
       std::nullopt,
       typeid(TrashBinSanitizer),
       {"Users/alice/.Trash"}},
      {Sub::temporaryFiles,
       Kind::folders,
       std::nullopt,
       typeid(TempFilesSanitizer),
       {"Users/alice/tmp", "private/tmp"}},
      {Sub::appsLeftovers,
       Kind::folders,
       std::nullopt,
       typeid(AppsLeftoversSanitizer),
       {"Users/alice/Library/Mail Downloads"}},
      {Sub::memory, Kind::memory, Kind::memory, typeid(MemorySanitizer), {}},
      {Sub::applications, Kind::applications, Kind::applications, typeid(AppsSanitizer),
       applicationFolders()},
      {Sub::duplicates,
       Kind::duplicates,
       Kind::duplicates,
       typeid(DuplicateSanitizer),
       {"Users/alice/Pictures"}},
      {Sub::bigFiles,
       Kind::bigFiles,
       Kind::bigFiles,
       typeid(BigFilesSanitizer),
       {"Users/alice/Pictures"}},
  };
  return table;
}

class BindingTableTest : public ScanTest {
protected:
  BindingTableTest() {
    sandbox_.addUser("alice");
    sandbox_.addContainer("alice", "com.example.editor");
  }

  std::vector<std::string> relativePaths(const std::vector<URL>& urls) const {
    std::vector<std::string> paths;
    for (const URL& url : urls) {
      // When no relative path comes back for a URL, its full path is kept, so a folder outside the
      // sandbox still shows up in the comparison and fails it instead of being dropped.
      paths.push_back(url.pathRelativeTo(URL::fileURL(sandbox_.path(), true)).value_or(url.path()));
    }
    return paths;
  }
};

TEST_F(BindingTableTest, EveryNameHasItsRow) {
  // The sizes are asserted first so the index loop below cannot read past either list; a mismatch
  // stops the test here.
  ASSERT_EQ(rows().size(), allCases<Sub>().size());
  for (std::size_t i = 0; i < rows().size(); ++i) {
    EXPECT_EQ(rows()[i].name, allCases<Sub>()[i]);
  }
}

TEST_F(BindingTableTest, ForAUser) {
  const std::string pictures = sandbox_.path("Users/alice/Pictures");
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string(rawValue(row.name)));
    // The Pictures path is given absolute and is the only folder the duplicates and big files rows
    // expect.
    ScanSubGroup subgroup(row.name, "alice", pictures);
    EXPECT_EQ(subgroup.sanitizerKind(), row.withUser);
    EXPECT_EQ(subgroup.hasSanitizer(), row.withUser.has_value());
    const std::shared_ptr<Sanitizer> cleaner = subgroup.sanitizer();
    // A row without a cleaner ends here; its kind was still checked above, so development junk
    // must also report no kind and no sanitizer.
    if (!row.cleaner) {
      EXPECT_EQ(cleaner, nullptr);
      continue;
    }
    ASSERT_NE(cleaner, nullptr);
    // typeid on the dereferenced pointer yields the dynamic type, so a cleaner of a base or
    // sibling class fails this match.
    EXPECT_EQ(std::type_index(typeid(*cleaner)), *row.cleaner);
    EXPECT_EQ(relativePaths(cleaner->dirs), row.folders);
    // A cleaner starts without flags and preferences.
    EXPECT_FALSE(cleaner->requireAdditionActionOnCleaningStart);
    EXPECT_FALSE(cleaner->requireAdditionActionOnCleaningFinish);
    EXPECT_FALSE(cleaner->preferences.has_value());
    // It is built once: the sub-group keeps it.
    EXPECT_EQ(subgroup.sanitizer(), cleaner);
  }
}

TEST_F(BindingTableTest, WithoutAUser) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string(rawValue(row.name)));
    // An empty user and an empty path: only rows with a kind for no user must yield a cleaner, and
    // their folders are not checked.
    ScanSubGroup subgroup(row.name, "", "");
    EXPECT_EQ(subgroup.sanitizerKind(), row.withoutUser);
    EXPECT_EQ(subgroup.sanitizer() != nullptr, row.withoutUser.has_value());
  }
}

TEST_F(BindingTableTest, TheDuplicatesAndBigFilesCleanersSearchOnlyAnAbsolutePath) {
  // An empty or relative path would otherwise stand for the daemon's working folder.
  for (const Sub name : {Sub::duplicates, Sub::bigFiles}) {
    // Each path is either empty or relative, as in "Pictures" and "./Pictures"; the sub-group must
    // still build a cleaner, but one with no folders to search.
    for (const std::string path : {"", "Pictures", "./Pictures"}) {
      ScanSubGroup subgroup(name, "alice", path);
      const auto cleaner = subgroup.sanitizer();
      ASSERT_NE(cleaner, nullptr) << path;
      EXPECT_TRUE(cleaner->dirs.empty()) << path;
    }
  }
}

TEST_F(BindingTableTest, DevelopmentJunkIsLoggedAsInvalid) {
  const auto log = captureLog();
  // Development junk has no kind, so building its sub-group logs the name it was set with and then
  // the invalid-name message.
  ScanSubGroup subgroup(Sub::develJunk, "alice", "");
  EXPECT_FALSE(subgroup.hasSanitizer());
  EXPECT_TRUE(log->contains("Set sanitizer: Development junk"));
  // The message form writes a text as its debug text: quoted, the apostrophe escaped.
  EXPECT_TRUE(log->contains(quotedDebugString("Can't set sanitizer. Name is invalid.")));
}

} // namespace
} // namespace lmr::test
