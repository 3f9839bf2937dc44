#include "DuplicateFixture.h"
#include "sanitizers/BigFilesSanitizer.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

namespace lmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// alice's own request over her home, where root and another user keep folders and files of
// their own. Tests run as root, so the owners are real uids given by chown and every check is
// made for alice's uid and primary group; what root's own request finds shows that each item is
// there to be found.
constexpr uid_t kAliceID = 501;
constexpr uid_t kOtherID = 502;
constexpr std::uint64_t kCopyBytes = 5000;
constexpr double kDaySeconds = 86'400;
const std::string kGuessFile = "Users/alice/Documents/guess.txt";

class PeerReachTest : public DuplicateTest {
protected:
  PeerReachTest() {
    sandbox_.addUser("victim");
    writeOwned(kGuessFile, kAliceID, kAliceID, 0644);
    own("Users/alice/Documents", kAliceID, kAliceID, 0755);
    own("Users/alice", kAliceID, kAliceID, 0755);
  }

  void own(const std::string& relative, uid_t owner, gid_t group, mode_t mode) const {
    const std::string host = path(relative);
    ASSERT_EQ(::chown(host.c_str(), owner, group), 0) << host;
    ASSERT_EQ(::chmod(host.c_str(), mode), 0) << host;
  }

  // A file of the same content as alice's guess, big and not opened for 61 days.
  void writeOwned(const std::string& relative, uid_t owner, gid_t group, mode_t mode) const {
    sandbox_.writeFileOfSize(relative, kCopyBytes);
    own(relative, owner, group, mode);
    platform::MetadataItem item;
    item.fileSystemSize = kCopyBytes;
    item.lastUsedDate = Date::now().timeIntervalSince1970 - 61 * kDaySeconds;
    metadata_->setItem(path(relative), item);
  }

  // alice, as the daemon sees her on the socket, with her home as her request finds it.
  platform::FileReader alice() const {
    struct stat home {};
    EXPECT_EQ(::stat(path("Users/alice").c_str(), &home), 0);
    return {kAliceID, kAliceID,
            platform::FileIdentity{static_cast<std::uint64_t>(home.st_dev),
                                   static_cast<std::uint64_t>(home.st_ino)}};
  }

  std::unique_ptr<DuplicateSanitizer>
  duplicates(const std::string& relativeRoot, const std::optional<platform::FileReader>& reader) {
    auto made = cleaner(relativeRoot);
    made->readFor = reader;
    made->preferences->shouldMoveDeletedToTrash = false;
    return made;
  }

  std::unique_ptr<BigFilesSanitizer> bigFiles(const std::string& relativeRoot,
                                              const std::optional<platform::FileReader>& reader) {
    auto made = std::make_unique<BigFilesSanitizer>(std::vector<URL>{folder(relativeRoot)});
    made->preferences = LMRPreferences();
    made->preferences->bigFilesMinSize = 1000;
    made->preferences->shouldMoveDeletedToTrash = false;
    made->readFor = reader;
    return made;
  }

  std::set<std::string> relativePaths(const FileList& files) const {
    std::set<std::string> paths;
    for (const auto& file : files) {
      paths.insert(file->fileURL.path().substr(sandbox_.path().size() + 1));
    }
    return paths;
  }

  // Root's request over the tree, then alice's, then alice's purges of `hidden` as root's scan
  // found it (as a scan stored under her name would hand it to her purge).
  void expectHiddenFromAlice(const std::string& hidden) {
    const DuplicateList rootsSets = duplicates("Users/alice", std::nullopt)->dups(nullptr).found;
    ASSERT_THAT(memberSets(rootsSets), ElementsAre(ElementsAre(kGuessFile, hidden)));
    const FileList rootsBigFiles = bigFiles("Users/alice", std::nullopt)->bigFiles(nullptr).found;
    ASSERT_EQ(relativePaths(rootsBigFiles), (std::set<std::string>{kGuessFile, hidden}));

    const auto log = captureLog();
    EXPECT_THAT(memberSets(duplicates("Users/alice", alice())->dups(nullptr).found), IsEmpty());
    EXPECT_EQ(relativePaths(bigFiles("Users/alice", alice())->bigFiles(nullptr).found),
              std::set<std::string>{kGuessFile});
    EXPECT_EQ(duplicates("Users/alice", alice())
                  ->purge(keys({key(hidden)}), Found{rootsSets}, nullptr)
                  .freed,
              0u);
    EXPECT_EQ(bigFiles("Users/alice", alice())
                  ->purge(keys({key(hidden)}), Found{rootsBigFiles}, nullptr)
                  .freed,
              0u);
    EXPECT_TRUE(sandbox_.exists(hidden));
    EXPECT_TRUE(log->contains("Left out of the duplicates search, beyond the reach of uid 501"));
    EXPECT_TRUE(log->contains("The user it is done for could not reach the item by itself"));
    EXPECT_EQ(log->count("Can't remove " + key(hidden) +
                         ": The user it is done for could not reach the item by itself"),
              2u);
  }
};

class HiddenFromPeerTest;

struct HiddenCase {
  const char* name;
  // Lays out the folders and the file alice may not reach; gives the file.
  std::string (HiddenFromPeerTest::*layOut)() const;
};

class HiddenFromPeerTest : public PeerReachTest, public testing::WithParamInterface<HiddenCase> {
public:
  // A folder of root's, 0700, in alice's own home, holding a copy readable by all.
  std::string rootsPrivateFolderInTheHome() const {
    writeOwned("Users/alice/secret/g", 0, 0, 0644);
    own("Users/alice/secret", 0, 0, 0700);
    return "Users/alice/secret/g";
  }

  // Another user's private folder inside a folder of alice's that everyone may write.
  std::string otherUsersPrivateFolderInAnOpenFolder() const {
    writeOwned("Users/alice/shared/victim/secret.txt", kOtherID, kOtherID, 0644);
    own("Users/alice/shared/victim", kOtherID, kOtherID, 0700);
    own("Users/alice/shared", kAliceID, kAliceID, 0777);
    return "Users/alice/shared/victim/secret.txt";
  }

  // A file alice's group may read, in a folder her group may list but not search.
  std::string groupReadableFileInAFolderThePeerCannotSearch() const {
    writeOwned("Users/alice/box/pin.txt", kOtherID, kAliceID, 0640);
    own("Users/alice/box", kOtherID, kAliceID, 0740);
    return "Users/alice/box/pin.txt";
  }
};

TEST_P(HiddenFromPeerTest, IsNeitherListedComparedNorRemovedForThePeer) {
  expectHiddenFromAlice((this->*GetParam().layOut)());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HiddenFromPeerTest,
    testing::Values(HiddenCase{"RootsPrivateFolderInTheHome",
                               &HiddenFromPeerTest::rootsPrivateFolderInTheHome},
                    HiddenCase{"OtherUsersPrivateFolderInAnOpenFolder",
                               &HiddenFromPeerTest::otherUsersPrivateFolderInAnOpenFolder},
                    HiddenCase{"GroupReadableFileInAFolderThePeerCannotSearch",
                               &HiddenFromPeerTest::groupReadableFileInAFolderThePeerCannotSearch}),
    [](const testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

// In a sticky folder that everyone may write, alice lists and compares what she may read, and
// removes only her own file: another owner's stays.
TEST_F(PeerReachTest, InAStickyFolderThePeerRemovesOnlyItsOwnFiles) {
  writeOwned("Users/alice/drop/theirs.txt", kOtherID, kOtherID, 0644);
  writeOwned("Users/alice/drop/mine.txt", kAliceID, kAliceID, 0644);
  own("Users/alice/drop", 0, 0, 01777);
  auto forAlice = duplicates("Users/alice", alice());
  const DuplicateList sets = forAlice->dups(nullptr).found;
  ASSERT_THAT(memberSets(sets),
              ElementsAre(ElementsAre("Users/alice/Documents/guess.txt",
                                      "Users/alice/drop/mine.txt", "Users/alice/drop/theirs.txt")));

  const auto log = captureLog();
  const PurgeResult purged =
      forAlice->purge(keys({key("Users/alice/drop/theirs.txt"), key("Users/alice/drop/mine.txt")}),
                      Found{sets}, nullptr);

  EXPECT_EQ(purged.freed, kCopyBytes);
  EXPECT_FALSE(sandbox_.exists("Users/alice/drop/mine.txt"));
  EXPECT_TRUE(sandbox_.exists("Users/alice/drop/theirs.txt"));
  EXPECT_TRUE(log->contains("Can't remove " + key("Users/alice/drop/theirs.txt") +
                            ": The user it is done for could not reach the item by itself"));
}

// Root's scans under alice's name over another user's home reach her purges: of what they found
// only her own file goes, even where she could have written.
TEST_F(PeerReachTest, APurgeForThePeerRemovesNothingOutsideItsHome) {
  writeOwned("Users/victim/Documents/tax-return.pdf", kOtherID, kOtherID, 0666);
  own("Users/victim/Documents", kOtherID, kOtherID, 0777);
  const DuplicateList rootsSets = duplicates("Users", std::nullopt)->dups(nullptr).found;
  ASSERT_THAT(memberSets(rootsSets),
              ElementsAre(ElementsAre(kGuessFile, "Users/victim/Documents/tax-return.pdf")));
  const FileList rootsBigFiles = bigFiles("Users/victim", std::nullopt)->bigFiles(nullptr).found;
  ASSERT_EQ(relativePaths(rootsBigFiles),
            std::set<std::string>{"Users/victim/Documents/tax-return.pdf"});

  const auto log = captureLog();
  EXPECT_EQ(bigFiles("Users/alice", alice())
                ->purge(keys({key("Users/victim/Documents/tax-return.pdf")}), Found{rootsBigFiles},
                        nullptr)
                .freed,
            0u);
  EXPECT_EQ(duplicates("Users/alice", alice())
                ->purge(keys({key("Users/victim/Documents/tax-return.pdf"), key(kGuessFile)}),
                        Found{rootsSets}, nullptr)
                .freed,
            kCopyBytes);

  EXPECT_TRUE(sandbox_.exists("Users/victim/Documents/tax-return.pdf"));
  EXPECT_FALSE(sandbox_.exists(kGuessFile));
  EXPECT_EQ(log->count("Can't remove " + key("Users/victim/Documents/tax-return.pdf") +
                       ": The user it is done for could not reach the item by itself"),
            2u);
}

// A search for alice of a folder outside her home lists nothing there.
TEST_F(PeerReachTest, ASearchForThePeerOutsideItsHomeFindsNothing) {
  writeOwned("Users/victim/Documents/tax-return.pdf", kOtherID, kOtherID, 0644);
  writeOwned("Users/victim/Documents/copy.pdf", kOtherID, kOtherID, 0644);

  EXPECT_THAT(duplicates("Users/victim", alice())->dups(nullptr).found, IsEmpty());
  EXPECT_THAT(bigFiles("Users/victim", alice())->bigFiles(nullptr).found, IsEmpty());
}

} // namespace
} // namespace lmr::test
