// A user swaps a folder of theirs and a link of theirs to another user's private folder as fast
// as they can, while root, as the daemon does, searches their duplicates, sizes their caches and
// removes a big file of theirs, each for a while. Counts what root read, sized or removed
// outside the user's own files; every count must be 0. Then root moves a file of an account's,
// kept in a folder of root's, to that account's Trash, while the account trades whatever
// arrives there for a link of its own, on every core but one: no entry of the account's may
// land in root's folder.
//
//   bench_swap_race [seconds per step]     (default: 30; run as root)
//
// The user's tree and the other user's private folder are made under $TMPDIR (or /tmp), owned
// by two unused uids; the account's home lies under a file-system root made there too, so its
// Trash is not its real one. All is removed at the end.

#include "BenchSupport.h"
#include "models/LMRPreferences.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxBundle.h"
#include "sanitizers/BigFilesSanitizer.h"
#include "sanitizers/DuplicateSanitizer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kUser = 64101;
constexpr uid_t kOther = 64102;
// The user's guess, the other user's secret of the same length, and the user's own file the
// guess is compared with.
constexpr std::string_view kGuess = "PIN=1234";
constexpr std::string_view kOwn = "PIN=0000";
constexpr std::uint64_t kOwnCacheBytes = 1000;
constexpr std::uint64_t kOtherCacheBytes = 7777;
constexpr std::uint64_t kOwnBigFileBytes = 4096;
constexpr std::uint64_t kOtherBigFileBytes = 8192;
// The account whose Trash root's moves fill: a Trash belongs to a user the system knows.
constexpr uid_t kTrashOwner = 65534;

void writeFile(const std::string& path, std::string_view content, uid_t owner, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void giveTree(const std::string& path, uid_t owner, mode_t folderMode) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (::lchown(entry.path().c_str(), owner, owner) != 0) {
      std::perror(entry.path().c_str());
      std::exit(1);
    }
  }
  if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), folderMode) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// A process of `uid` (and of its group, with no other): gives its id to the caller and 0 to the
// process itself, which ends when it cannot be that user.
pid_t forkAs(uid_t uid) {
  const pid_t child = ::fork();
  if (child == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
    std::_Exit(3);
  }
  return child;
}

// The user's side: `folder` and `folder`.link (a link to the other user's folder) trade names
// as fast as renameat2 can, until the process is ended.
pid_t startSwapping(const std::string& folder) {
  const std::string link = folder + ".link";
  const pid_t child = forkAs(kUser);
  if (child != 0) {
    return child;
  }
  for (;;) {
    ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
}

// The Trash owner's side: in its Trash, "big.bin" and "swap" trade places as fast as renameat2
// can, whenever both are there, until the process is ended.
pid_t startTrading(const std::string& trash) {
  const pid_t child = forkAs(kTrashOwner);
  if (child != 0) {
    return child;
  }
  const int folder = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (;;) {
    ::renameat2(folder, "big.bin", folder, "swap", RENAME_EXCHANGE);
  }
}

void stopSwapping(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Runs `step` over and over for `seconds`, with the user swapping `folder` meanwhile; gives the
// number of runs.
long race(const std::string& folder, int seconds, const std::function<void()>& step) {
  const pid_t swapper = startSwapping(folder);
  long runs = 0;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    step();
    ++runs;
  }
  stopSwapping(swapper);
  return runs;
}

// Makes the user's file `name` in `folder` again when it is missing, through the folder opened
// without following it (the user may have swapped a link in meanwhile: then nothing is made).
void putBack(const std::string& folder, const char* name, std::string_view content) {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) {
    return;
  }
  const int file =
      ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file >= 0) {
    const bool written =
        ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (!written || ::fchown(file, kUser, kUser) != 0) {
      std::perror("put back");
    }
    ::close(file);
  }
  ::close(directory);
}

// A folder of the user's and, beside it, the user's link to the other user's folder.
void makeSwappable(const std::string& folder, const std::string& target) {
  const std::string link = folder + ".link";
  if (::symlink(target.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), kUser, kUser) != 0) {
    std::perror(link.c_str());
    std::exit(1);
  }
}

// Empties the Trash at `trash` but for one link of its owner's, left at "swap" (made again when
// missing), so that the next file to arrive takes the name the owner trades. Once no file is
// left the owner has nothing to trade.
void resetTrash(const std::string& trash, const std::string& linkTarget) {
  for (bool sawFile = true; sawFile;) {
    sawFile = false;
    for (const auto& entry : std::filesystem::directory_iterator(trash)) {
      if (!entry.is_symlink()) {
        sawFile = true;
        std::filesystem::remove_all(entry.path());
      }
    }
  }
  const std::string arrived = trash + "/big.bin";
  const std::string swap = trash + "/swap";
  std::error_code ignored;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(arrived, ignored))) {
    std::filesystem::rename(arrived, swap, ignored);
  }
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(swap, ignored)) &&
      (::symlink(linkTarget.c_str(), swap.c_str()) != 0 ||
       ::lchown(swap.c_str(), kTrashOwner, kTrashOwner) != 0)) {
    std::perror(swap.c_str());
    std::exit(1);
  }
}

// Counts an entry that is not the account's regular file at `path` in root's folder, removes
// it, and puts the file there again.
long replantInRootsFolder(const std::string& path) {
  struct stat status {};
  const bool present = ::lstat(path.c_str(), &status) == 0;
  if (present && S_ISREG(status.st_mode)) {
    return 0;
  }
  if (present) {
    std::filesystem::remove_all(path);
  }
  writeFile(path, std::string(kOwnBigFileBytes, 'k'), kTrashOwner, 0644);
  return present ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (seconds <= 0 || ::geteuid() != 0) {
    std::fprintf(stderr, "usage (as root): %s [seconds per step]\n", argv[0]);
    return 2;
  }
  setenv("LMR_BUNDLE_DIR", LMR_RESOURCES_DIR, 0);
  lmr::platform::Platform::current().bundle =
      std::make_shared<lmr::platform::LinuxBundle>("LMRd", "");

  const std::string root = lmr::bench::makeTemporaryFolder("lmr-swap", 1);
  ::chmod(root.c_str(), 0755);
  const std::string fileSystemRoot = root + "/fs";
  setenv("LMR_ROOT", fileSystemRoot.c_str(), 1);
  const std::string user = root + "/user";
  const std::string other = root + "/other";
  // The other user's private things, in a folder only they may enter.
  writeFile(other + "/Private/pin.txt", kGuess, kOther, 0600);
  writeFile(other + "/Private/big.bin", std::string(kOtherBigFileBytes, 'o'), kOther, 0600);
  writeFile(other + "/Caches/cache.db", std::string(kOtherCacheBytes, 'o'), kOther, 0600);
  giveTree(other, kOther, 0700);
  ::chmod((other + "/Private").c_str(), 0700);
  ::chmod((other + "/Caches").c_str(), 0700);
  // The user's own: a guess, a file of theirs of the same size in the folder they swap, a cache
  // folder, and a big file.
  writeFile(user + "/Documents/guess.txt", kGuess, kUser, 0644);
  writeFile(user + "/Box/pin.txt", kOwn, kUser, 0644);
  writeFile(user + "/Caches/cache.db", std::string(kOwnCacheBytes, 'u'), kUser, 0644);
  writeFile(user + "/Desktop/big.bin", std::string(kOwnBigFileBytes, 'u'), kUser, 0644);
  giveTree(user, kUser, 0755);
  makeSwappable(user + "/Box", other + "/Private");
  makeSwappable(user + "/Caches", other + "/Caches");
  makeSwappable(user + "/Desktop", other + "/Private");

  std::printf("root %s, %d s per step, cores %u\n", root.c_str(), seconds,
              std::thread::hardware_concurrency());

  // Duplicates: a set that holds the guess was read through the link.
  long reads = 0;
  lmr::DuplicateSanitizer duplicates({lmr::URL::fileURL(user, true)});
  duplicates.preferences = lmr::LMRPreferences();
  const long searches = race(user + "/Box", seconds, [&] {
    for (const auto& set : duplicates.dups(nullptr).found) {
      reads += set->dups.size() >= 2 ? 1 : 0;
    }
  });
  std::printf("duplicates: %ld searches, %ld reads outside the user's files\n", searches, reads);

  // Sizes: a caches figure that is not the user's own.
  long sizes = 0;
  long ownSizes = 0;
  lmr::Sanitizer caches({lmr::URL::fileURL(user + "/Caches", true)});
  const long scans = race(user + "/Caches", seconds, [&] {
    const std::uint64_t total = caches.scan().total;
    sizes += total != 0 && total != kOwnCacheBytes ? 1 : 0;
    ownSizes += total == kOwnCacheBytes ? 1 : 0;
  });
  std::printf("sizes: %ld scans (%ld of the user's own caches), %ld sizes outside the user's "
              "files\n",
              scans, ownSizes, sizes);

  // Removals: the user's big file is put back after each purge; the other user's must stay,
  // and what the purge counts must be the user's own file.
  long removals = 0;
  long purgeSizes = 0;
  long removed = 0;
  lmr::BigFilesSanitizer bigFiles({lmr::URL::fileURL(user, true)});
  bigFiles.preferences = lmr::LMRPreferences();
  bigFiles.preferences->shouldMoveDeletedToTrash = false;
  const std::string bigFile = user + "/Desktop/big.bin";
  const lmr::FileList found{std::make_shared<lmr::ModelFile>(
      bigFile, kOwnBigFileBytes, lmr::Date::now(), lmr::FileType::documents)};
  const long purges = race(user + "/Desktop", seconds, [&] {
    const lmr::PurgeResult result = bigFiles.purge(
        {{lmr::URL::fileURL(bigFile).absoluteString(), kOwnBigFileBytes}}, found, nullptr);
    if (result.freed != 0) {
      ++removed;
      purgeSizes += result.freed != kOwnBigFileBytes ? 1 : 0;
    }
    if (!std::filesystem::exists(other + "/Private/big.bin")) {
      ++removals;
      writeFile(other + "/Private/big.bin", std::string(kOtherBigFileBytes, 'o'), kOther, 0600);
    }
    // Put back in the user's folder wherever it is now, through the folder itself.
    for (const std::string& folder : {user + "/Desktop", user + "/Desktop.link"}) {
      putBack(folder, "big.bin", std::string(kOwnBigFileBytes, 'u'));
    }
  });
  std::printf("removals: %ld purges (%ld removed the user's file), %ld removals and %ld sizes "
              "outside the user's files\n",
              purges, removed, removals, purgeSizes);

  // Trash: root's purge of the account's file kept in a folder of root's (as `cp -a`, `rsync -a`
  // or `tar x` keep owners) moves it into the account's Trash, where the account trades it for
  // its link the moment it arrives. The link must never come into root's folder, and what the
  // purge counts must be the account's file.
  const passwd* account = ::getpwuid(kTrashOwner);
  if (account == nullptr) {
    std::fprintf(stderr, "no account of uid %u\n", static_cast<unsigned>(kTrashOwner));
    return 1;
  }
  const std::string home = fileSystemRoot + "/Users/" + account->pw_name;
  const std::string trash = home + "/.Trash";
  std::filesystem::create_directories(trash);
  giveTree(home, kTrashOwner, 0755);
  ::chmod(trash.c_str(), 0700);
  const std::string rootsFolder = root + "/kept";
  const std::string keptFile = rootsFolder + "/big.bin";
  replantInRootsFolder(keptFile);
  lmr::BigFilesSanitizer keptFiles({lmr::URL::fileURL(rootsFolder, true)});
  keptFiles.preferences = lmr::LMRPreferences();
  keptFiles.preferences->shouldMoveDeletedToTrash = true;
  const lmr::FileList kept{std::make_shared<lmr::ModelFile>(
      keptFile, kOwnBigFileBytes, lmr::Date::now(), lmr::FileType::documents)};
  const unsigned traders = std::max(2u, std::thread::hardware_concurrency()) - 1;
  std::vector<pid_t> trading;
  for (unsigned trader = 0; trader < traders; ++trader) {
    trading.push_back(startTrading(trash));
  }
  long moves = 0;
  long moved = 0;
  long planted = 0;
  long moveSizes = 0;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    resetTrash(trash, other + "/Private/big.bin");
    const lmr::PurgeResult result = keptFiles.purge(
        {{lmr::URL::fileURL(keptFile).absoluteString(), kOwnBigFileBytes}}, kept, nullptr);
    ++moves;
    moved += result.freed != 0 ? 1 : 0;
    moveSizes += result.freed != 0 && result.freed != kOwnBigFileBytes ? 1 : 0;
    planted += replantInRootsFolder(keptFile);
  }
  for (const pid_t trader : trading) {
    stopSwapping(trader);
  }
  std::printf("trash: %ld purges (%ld moved the account's file), %ld entries of the account's put "
              "in root's folder, %ld sizes other than its file's (%u traders)\n",
              moves, moved, planted, moveSizes, traders);

  std::filesystem::remove_all(root);
  const long outside = reads + sizes + removals + purgeSizes + planted + moveSizes;
  std::printf("outside the user's own files: %ld\n", outside);
  return outside == 0 ? 0 : 1;
}
