#include "DuplicateFixture.h"
#include "sanitizers/BigFilesSanitizer.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace lmr::test {
namespace {

// A user swaps something in their own tree between the walk that found an item and what root
// does with it next. The swap is made at the seam's hook, right before the real call, against
// the real file system; root must read, size and remove nothing but the user's own files.
constexpr uid_t kAlice = 501;
constexpr uid_t kVictim = 502;
constexpr std::uint64_t kVictimBytes = 777;

class WalkSwapTest;

struct SwapCase {
  const char* name;
  // Runs one step with the swap made at the hook and checks what root did.
  void (WalkSwapTest::*run)();
};

class WalkSwapTest : public DuplicateTest, public testing::WithParamInterface<SwapCase> {
protected:
  WalkSwapTest() {
    sandbox_.addUser("victim");
    sandbox_.writeFile("Users/victim/Private/pin.txt", "PIN=1234");
    sandbox_.writeFileOfSize("Users/victim/Private/report copy.txt", kVictimBytes);
    sandbox_.writeFileOfSize("Users/victim/Library/Caches/com.example/cache.db", kVictimBytes);
    for (const char* item : {"Users/victim/Private/pin.txt", "Users/victim/Private/report copy.txt",
                             "Users/victim/Private"}) {
      makePrivate(item);
    }
  }

  void makePrivate(const std::string& relative) const {
    const std::string host = path(relative);
    ASSERT_EQ(::chown(host.c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(::chmod(host.c_str(), 0700), 0);
  }

  // What the user does: the folder `relative` of their own goes aside and a link of theirs to
  // `target` takes its name.
  void swapFolderForLink(const std::string& relative, const std::string& target) const {
    const std::string host = path(relative);
    ASSERT_EQ(std::rename(host.c_str(), (host + ".old").c_str()), 0);
    ASSERT_EQ(::symlink(path(target).c_str(), host.c_str()), 0);
    ASSERT_EQ(::lchown(host.c_str(), kAlice, kAlice), 0);
  }

  void swapBack(const std::string& relative) const {
    const std::string host = path(relative);
    ASSERT_EQ(::unlink(host.c_str()), 0);
    ASSERT_EQ(std::rename((host + ".old").c_str(), host.c_str()), 0);
  }

  // The file `relative` becomes a folder holding a file of the user's.
  void swapFileForFolder(const std::string& relative) const {
    ASSERT_EQ(::unlink(path(relative).c_str()), 0);
    sandbox_.writeFile(relative + "/keep.txt", "kept");
  }

public:
  static bool isSizing(std::string_view call) {
    return call == "sizeBelow" || call == "logicalSize";
  }

  static bool isRemoval(std::string_view call) {
    return call == "removeChild" || call == "removeFound" || call == "moveToTrash";
  }

  // The duplicates search: a folder of the user's becomes a link to another user's private
  // folder before its file is hashed. The user's guess must not be paired with the other
  // user's file.
  void folderForLinkBeforeHashing() {
    sandbox_.writeFile("Users/alice/Documents/guess.txt", "PIN=1234");
    sandbox_.writeFile("Users/alice/Box/pin.txt", "PIN=0000");
    const std::string target = path("Users/alice/Box/pin.txt");
    bool swapped = false;
    digest_->beforeRead([&](const std::string& read) {
      if (read == target && !std::exchange(swapped, true)) {
        swapFolderForLink("Users/alice/Box", "Users/victim/Private");
      }
    });
    const auto found = cleaner("Users/alice")->dups(nullptr);
    digest_->beforeRead(nullptr);
    EXPECT_TRUE(swapped);
    EXPECT_THAT(memberSets(found.found), testing::IsEmpty());
  }

  // The duplicates search: a folder of the user's becomes a link to another user's private
  // folder, which holds a file of the same name, between the walk and the models of what it
  // found. The models describe the file the walk met: the other file's size shows nowhere.
  void folderForLinkBeforeModels() {
    sandbox_.writeFile("Users/alice/Documents/report copy.txt", "twelve bytes");
    sandbox_.writeFile("Users/alice/Box/report copy.txt", "twelve bytes");
    const std::string target = path("Users/alice/Box/report copy.txt");
    std::atomic<bool> swapped{false};
    metadata_->beforeQuery([&](const std::string& query) {
      if (query == target && !swapped.exchange(true)) {
        swapFolderForLink("Users/alice/Box", "Users/victim/Private");
      }
    });
    const auto log = captureLog();
    const auto found = cleaner("Users/alice")->dups(nullptr);
    metadata_->beforeQuery(nullptr);
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(log->contains("Unique sizes contains 1 elements"));
    EXPECT_FALSE(log->contains(" -> " + std::to_string(kVictimBytes)));
  }

  // A scan of the user's caches: their Library becomes a link to another user's Library
  // before the folder is sized.
  void folderForLinkBeforeScanSizing() {
    sandbox_.writeFile("Users/alice/Library/Caches/com.example/cache.db", "twelve bytes");
    Sanitizer cleaner({sandbox_.folderURL("Users/alice/Library/Caches")});
    bool swapped = false;
    fileSystem_->beforeCall([&](std::string_view call, const std::string&) {
      if (call == "sizeBelow" && !std::exchange(swapped, true)) {
        swapFolderForLink("Users/alice/Library", "Users/victim/Library");
      }
    });
    const auto found = cleaner.scan();
    fileSystem_->beforeCall(nullptr);
    EXPECT_TRUE(swapped);
    EXPECT_NE(found.total, kVictimBytes);
    EXPECT_EQ(found.total, 0u);
  }

  // A purge of a duplicate: the folder holding the chosen file is a link to another user's
  // private folder while the file is sized, and the user's own again when it goes. What the
  // purge counts is the user's own file, never the other's.
  void folderForLinkBeforePurgeSizing() {
    const auto set =
        makeSet("report copy.txt", FileType::documents,
                {"Users/alice/Documents/report copy.txt", "Users/alice/Desktop/report copy.txt"},
                "twelve bytes");
    bool swapped = false;
    fileSystem_->beforeCall([&](std::string_view call, const std::string&) {
      if (isSizing(call) && !swapped) {
        swapped = true;
        swapFolderForLink("Users/alice/Desktop", "Users/victim/Private");
      } else if (isRemoval(call) && swapped) {
        swapBack("Users/alice/Desktop");
      }
    });
    auto duplicates = cleaner("Users/alice");
    duplicates->preferences->shouldMoveDeletedToTrash = false;
    const auto result = duplicates->purge(keys({key("Users/alice/Desktop/report copy.txt")}),
                                          Found{DuplicateList{set}}, nullptr);
    fileSystem_->beforeCall(nullptr);
    EXPECT_NE(result.freed, kVictimBytes);
    EXPECT_EQ(result.freed, 12u);
    EXPECT_TRUE(sandbox_.exists("Users/victim/Private/report copy.txt"));
  }

  // A purge of a big file: the folder holding it becomes a link to another user's private
  // folder, which holds a file of the same name, right before the removal.
  void folderForLinkBeforeRemoval() {
    sandbox_.writeFile("Users/alice/Desktop/report copy.txt", "twelve bytes");
    fileSystem_->beforeCall([&](std::string_view call, const std::string&) {
      if (isRemoval(call)) {
        swapFolderForLink("Users/alice/Desktop", "Users/victim/Private");
      }
    });
    const auto result = purgeBigFile("Users/alice/Desktop/report copy.txt");
    fileSystem_->beforeCall(nullptr);
    EXPECT_EQ(result.freed, 0u);
    EXPECT_TRUE(sandbox_.exists("Users/victim/Private/report copy.txt"));
  }

  // A purge of a big file: the file becomes a folder right before the removal. The folder and
  // what it holds stay.
  void fileForFolderBeforeRemoval() {
    sandbox_.writeFile("Users/alice/Desktop/big.bin", "twelve bytes");
    fileSystem_->beforeCall([&](std::string_view call, const std::string&) {
      if (isRemoval(call)) {
        swapFileForFolder("Users/alice/Desktop/big.bin");
      }
    });
    const auto result = purgeBigFile("Users/alice/Desktop/big.bin");
    fileSystem_->beforeCall(nullptr);
    EXPECT_EQ(result.freed, 0u);
    EXPECT_TRUE(sandbox_.exists("Users/alice/Desktop/big.bin/keep.txt"));
  }

private:
  PurgeResult purgeBigFile(const std::string& relative) {
    BigFilesSanitizer bigFiles({sandbox_.folderURL("Users/alice")});
    bigFiles.preferences = LMRPreferences();
    bigFiles.preferences->shouldMoveDeletedToTrash = false;
    const FileList found{
        std::make_shared<ModelFile>(path(relative), 12, Date::now(), FileType::documents)};
    return bigFiles.purge(keys({key(relative)}), Found{found}, nullptr);
  }
};

TEST_P(WalkSwapTest, LeavesOtherUsersFilesAlone) {
  (this->*GetParam().run)();
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, WalkSwapTest,
    testing::Values(
        SwapCase{"FolderForLinkBeforeModels", &WalkSwapTest::folderForLinkBeforeModels},
        SwapCase{"FolderForLinkBeforeHashing", &WalkSwapTest::folderForLinkBeforeHashing},
        SwapCase{"FolderForLinkBeforeScanSizing", &WalkSwapTest::folderForLinkBeforeScanSizing},
        SwapCase{"FolderForLinkBeforePurgeSizing", &WalkSwapTest::folderForLinkBeforePurgeSizing},
        SwapCase{"FolderForLinkBeforeRemoval", &WalkSwapTest::folderForLinkBeforeRemoval},
        SwapCase{"FileForFolderBeforeRemoval", &WalkSwapTest::fileForFolderBeforeRemoval}),
    [](const testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// The same fixture for what an unprivileged user's own request may read.
class PeerReadTest : public WalkSwapTest {};

// A file of another user's that only that user may read lies in alice's tree (as a hard link
// of hers would put it there). Her search does not compare it with her guess; a trusted
// peer's search does.
TEST_F(PeerReadTest, ASearchForAUserComparesOnlyWhatThatUserMayRead) {
  sandbox_.writeFile("Users/alice/Documents/guess.txt", "PIN=1234");
  ASSERT_EQ(::chown(path("Users/alice/Documents/guess.txt").c_str(), kAlice, kAlice), 0);
  sandbox_.writeFile("Users/alice/Box/pin.txt", "PIN=1234");
  makePrivate("Users/alice/Box/pin.txt");

  auto forAlice = cleaner("Users/alice");
  struct stat home {};
  ASSERT_EQ(::stat(path("Users/alice").c_str(), &home), 0);
  forAlice->readFor =
      platform::FileReader{kAlice, kAlice,
                           platform::FileIdentity{static_cast<std::uint64_t>(home.st_dev),
                                                  static_cast<std::uint64_t>(home.st_ino)}};
  const auto log = captureLog();
  EXPECT_THAT(memberSets(forAlice->dups(nullptr).found), testing::IsEmpty());
  EXPECT_TRUE(log->contains("Content of " + path("Users/alice/Box/pin.txt") +
                            " not compared: the user it is read for may not read it"));

  EXPECT_THAT(memberSets(cleaner("Users/alice")->dups(nullptr).found),
              testing::ElementsAre(testing::ElementsAre("Users/alice/Box/pin.txt",
                                                        "Users/alice/Documents/guess.txt")));
}

} // namespace
} // namespace lmr::test
