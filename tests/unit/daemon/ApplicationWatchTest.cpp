/*
 * Tests how the daemon reacts when its main application bundle is moved. Only a move into a .Trash
 * folder below the sandbox root, of a bundle owned by root or an administrator and carrying the
 * shipped uninstall script, runs that script once from a copy in an owner-only folder and deletes
 * the bundle. The fixture puts a fake bundle and a fake file watcher into the platform and writes
 * the bundle, its script and the digest file into the sandbox. Each test then either drives the
 * manager through the watcher or calls the checker step directly with observeMove.
 */
#include "daemon/ApplicationIntegrityChecker.h"
#include "daemon/ApplicationIntegrityManager.h"
#include "daemon/UninstallLMR.h"

#include "StartupServicesFixture.h"
#include "platform/Digest.h"
#include "support/Eventually.h"
#include "support/FakeAccounts.h"
#include "support/FakeBundle.h"
#include "support/FakeFileWatcher.h"
#include "support/FakeProcesses.h"
#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lmr {
namespace {

constexpr const char* kBundle = "Applications/LMR.app";
constexpr const char* kTrashed = "Users/alice/.Trash/LMR.app";
constexpr const char* kScript = "Contents/Resources/uninstallLMR.sh";

// The main application bundle with an uninstall script that records where it ran from and
// the permissions of its copy and of the copy's folder; the daemon's bundle ships the
// script's digest.
class ApplicationWatchTest : public test::StartupServicesTest {
protected:
  ApplicationWatchTest() {
    // The daemon's own bundle is a fake rooted at LMRd.app, where the digest file below is
    // written.
    platform::Platform::current().bundle = daemonBundle_;
    platform::Platform::current().fileWatcher = watcher_;
    root_.addUser("alice");
    root_.writeFile(std::string(kBundle) + "/" + kScript, script_);
    root_.makeDirectories("LMRd.app/Contents/Resources");
    // Uses the sha256sum layout: hex digest, two spaces, file name. The digest is computed from
    // the script just written, so an untouched script matches it.
    root_.writeFile(kDigest,
                    digestOf(kBundle + std::string("/") + kScript) + "  uninstallLMR.sh\n");
  }

  // Returns an empty string, after failing the test, when the digest cannot be computed.
  std::string digestOf(const std::string& relative) const {
    const auto digest = platform::Platform::current().digest->sha256(root_.fileURL(relative));
    EXPECT_TRUE(digest.has_value());
    return digest ? *digest : std::string();
  }

  // Moves the bundle as a user would, and gives its new location.
  URL moveBundle(const std::string& to) const {
    root_.makeDirectories(std::filesystem::path(to).parent_path().string());
    // Needs the bundle to be at kBundle, so tests that move it more than once put it back first.
    EXPECT_EQ(std::rename(root_.path(kBundle).c_str(), root_.path(to).c_str()), 0);
    return root_.folderURL(to);
  }

  // The decision and the uninstall as the checker's queue runs them, here on the test's thread.
  void observeMove(ApplicationIntegrityManager& manager, const URL& to) {
    // The checker is made for the bundle's installed location and then told the new location
    // directly, so no watch is involved.
    const auto checker = ApplicationIntegrityChecker::make(root_.folderURL(kBundle), manager);
    manager.checker(*checker, to);
  }

  std::vector<std::string> copyFolders() const {
    std::vector<std::string> folders;
    // Lists the sandbox's private/tmp, where the uninstall's copy folders are expected; an empty
    // list means none outlived the run.
    for (const auto& entry : std::filesystem::directory_iterator(root_.path("private/tmp"))) {
      folders.push_back(entry.path().string());
    }
    return folders;
  }

  static constexpr const char* kDigest = "LMRd.app/Contents/Resources/uninstallLMR.sh.sha256";

  // Appends one line per run: the path it ran as, its own octal mode and its folder's, for example
  // "<copy>/uninstallLMR.sh 555 700".
  const std::string script_ = "#!/bin/sh\necho \"$0 $(stat -c %a \"$0\") $(stat -c %a \"$(dirname "
                              "\"$0\")\")\" >> '" +
                              root_.path("runs.log") + "'\n";
  std::shared_ptr<test::FakeBundle> daemonBundle_ =
      std::make_shared<test::FakeBundle>(root_.folderURL("LMRd.app"));
  std::shared_ptr<test::FakeFileWatcher> watcher_ = std::make_shared<test::FakeFileWatcher>();
};

TEST_F(ApplicationWatchTest, AMoveIntoATrashRunsTheScriptOnceFromARootOnlyCopyAndDeletesTheBundle) {
  ApplicationIntegrityManager manager;
  manager.start();
  // start() watches exactly one item, the bundle at its installed path.
  ASSERT_EQ(watcher_->watchedItems().size(), 1U);
  EXPECT_EQ(watcher_->watchedItems().front().path(), root_.path(kBundle));

  const URL trashed = moveBundle(kTrashed);
  watcher_->reportMove(trashed);
  // The handling does not finish inside reportMove, so the test polls for the script's line.
  ASSERT_TRUE(test::eventually([&] { return runs().size() == 1; }, test::programPatience));

  // The copy ran from a folder of its own, which goes once the script has ended.
  const std::string copy = runs().front().substr(0, runs().front().find(' '));
  EXPECT_TRUE(copy.starts_with(root_.path("private/tmp/com.northwick.lmr.uninstall.")));
  EXPECT_TRUE(copy.ends_with("/uninstallLMR.sh"));
  // 555 means the copy can be read and run but not changed; 700 means its folder is open to its
  // owner alone.
  EXPECT_EQ(runs().front(), copy + " 555 700");
  EXPECT_TRUE(test::eventually([&] { return copyFolders().empty(); }, test::programPatience));
  EXPECT_FALSE(root_.exists(kTrashed));
  EXPECT_TRUE(
      log().contains("\"presented applicationItem:" + root_.folderURL(kBundle).absoluteString() +
                     " didMove: " + trashed.absoluteString() + "\""));
  EXPECT_TRUE(log().contains("\"run uninstaller\""));
  EXPECT_TRUE(log().contains("\"runUninstallLMRScript: " + copy + "\""));

  // The bundle is gone: a later notice finds nothing to run.
  auto processes = std::make_shared<test::FakeProcesses>();
  // A fresh fake process runner shows whether the second notice launches anything.
  platform::Platform::current().processes = processes;
  observeMove(manager, trashed);
  EXPECT_TRUE(processes->runs().empty());
  EXPECT_EQ(runs().size(), 1U);
}

TEST_F(ApplicationWatchTest, OnlyAWholeTrashComponentBelowTheRootCounts) {
  // Only a path component named exactly .Trash counts, at any depth; .Trashes, my.Trash and
  // .Trash.old do not.
  const struct {
    const char* location;
    bool inTrash;
  } cases[] = {
      {"Users/alice/.Trash/LMR.app", true},    {"Users/alice/.Trash/old/LMR.app", true},
      {"var/root/.Trash/LMR.app", true},       {"Applications/Old/LMR.app", false},
      {"Applications/LMR 2.app", false},       {".Trashes/501/LMR.app", false},
      {"Users/alice/my.Trash/LMR.app", false}, {"Users/alice/.Trash.old/LMR.app", false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(ApplicationIntegrityManager::isInTrash(root_.folderURL(each.location)), each.inTrash)
        << each.location;
  }
  // With the sandbox root itself inside a .Trash folder, that component lies above the root and
  // must not count.
  const test::ScopedRoot rootInATrash(root_.path("Users/alice/.Trash/root"));
  EXPECT_FALSE(ApplicationIntegrityManager::isInTrash(
      root_.folderURL("Users/alice/.Trash/root/Applications/X")));
}

// Nothing that the user could have put in place of the shipped script may run as root, and the
// bundle stays where the user put it.
TEST_F(ApplicationWatchTest, AScriptThatIsNotTheShippedOneNeverRuns) {
  const struct {
    const char* name;
    std::function<void(const test::SandboxRoot&)> tamper;
  } cases[] = {
      {"changed script",
       [](const test::SandboxRoot& root) {
         root.writeFile(std::string(kTrashed) + "/" + kScript, "#!/bin/sh\necho changed\n");
       }},
      {"link to the shipped script",
       [this](const test::SandboxRoot& root) {
         // The link points at a byte-identical copy, so the digest alone would match, yet the link
         // must still be refused.
         root.writeFile("Users/alice/copy.sh", script_);
         std::filesystem::remove(root.path(std::string(kTrashed) + "/" + kScript));
         root.makeSymlink(root.path("Users/alice/copy.sh"), std::string(kTrashed) + "/" + kScript);
       }},
      {"no digest shipped",
       [](const test::SandboxRoot& root) { std::filesystem::remove(root.path(kDigest)); }},
      {"no digest in the resource",
       [](const test::SandboxRoot& root) { root.writeFile(kDigest, "not a digest\n"); }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string digest = root_.path(kDigest);
    // Saved so the digest file can be restored after cases that delete or overwrite it.
    const std::string shipped = contentOf(digest);
    auto processes = std::make_shared<test::FakeProcesses>();
    platform::Platform::current().processes = processes;
    const URL trashed = moveBundle(kTrashed);
    // The tampering is done after the move, on the trashed bundle.
    each.tamper(root_);

    ApplicationIntegrityManager manager;
    observeMove(manager, trashed);
    EXPECT_TRUE(processes->runs().empty());
    EXPECT_TRUE(root_.exists(kTrashed));
    EXPECT_TRUE(copyFolders().empty());
    // Every uninstall that was started must also be logged as stopped.
    EXPECT_EQ(log().count("\"run uninstaller\""), log().count("Uninstall stopped"));

    // Restores the installed bundle and the digest so the next case starts from the fixture's
    // state.
    std::filesystem::remove_all(root_.path(kTrashed));
    root_.writeFile(std::string(kBundle) + "/" + kScript, script_);
    root_.writeFile(kDigest, shipped);
  }
}

// Where others may write in the Applications folder, anyone can plant a bundle with the genuine
// script and move it into their own Trash: only a bundle as installed, root's or that of the
// administrator who copied it there, is acted on.
TEST_F(ApplicationWatchTest, OnlyABundleOfRootAnAdministratorOrTheDaemonsUserIsActedOn) {
  auto accounts = std::make_shared<test::FakeAccounts>();
  // adele is an administrator, as the second argument marks; sam is a plain user.
  accounts->addUser({"adele", 23456, 23456}, true);
  accounts->addUser({"sam", 12345, 12345});
  platform_.setAccounts(accounts);
  const struct {
    const char* name;
    uid_t owner;
    bool actedOn;
  } cases[] = {{"root's bundle", 0, true},
               {"an administrator's bundle", 23456, true},
               {"another user's bundle", 12345, false},
               {"a bundle of a uid without an account", 34567, false}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto processes = std::make_shared<test::FakeProcesses>();
    platform::Platform::current().processes = processes;
    const URL trashed = moveBundle(kTrashed);
    // lchown changes the owner of the bundle folder itself, without following a link.
    ASSERT_EQ(lchown(trashed.path().c_str(), each.owner, each.owner), 0);

    ApplicationIntegrityManager manager;
    observeMove(manager, trashed);
    // Acted on means exactly one run and a deleted bundle; otherwise nothing runs and the bundle
    // stays.
    EXPECT_EQ(processes->runs().size(), each.actedOn ? 1U : 0U);
    EXPECT_EQ(root_.exists(kTrashed), !each.actedOn);
    EXPECT_TRUE(copyFolders().empty());
    EXPECT_EQ(log().contains("Uninstall ignored: " + trashed.path() + " belongs to uid " +
                             std::to_string(each.owner) +
                             ", neither root, an administrator nor the daemon's user"),
              !each.actedOn);

    std::filesystem::remove_all(root_.path(kTrashed));
    // Writing the script recreates the bundle folder at kBundle for the next case.
    root_.writeFile(std::string(kBundle) + "/" + kScript, script_);
  }
}

TEST_F(ApplicationWatchTest, ABundleWithoutTheScriptIsDeletedAndNothingRuns) {
  auto processes = std::make_shared<test::FakeProcesses>();
  platform::Platform::current().processes = processes;
  std::filesystem::remove(root_.path(std::string(kBundle) + "/" + kScript));
  ApplicationIntegrityManager manager;
  observeMove(manager, moveBundle(kTrashed));
  // With no script there is nothing to check or run, but the trashed bundle is still deleted.
  EXPECT_FALSE(root_.exists(kTrashed));
  EXPECT_TRUE(processes->runs().empty());
}

TEST_F(ApplicationWatchTest, AMoveOutsideATrashIsOnlyLogged) {
  auto processes = std::make_shared<test::FakeProcesses>();
  platform::Platform::current().processes = processes;
  ApplicationIntegrityManager manager;
  for (const char* to : {"Applications/LMR 2.app", "Users/alice/my.Trash/LMR.app"}) {
    observeMove(manager, moveBundle(to));
    EXPECT_TRUE(root_.exists(to)) << to;
    // Puts the bundle back so that the next location moves it from kBundle again.
    ASSERT_EQ(std::rename(root_.path(to).c_str(), root_.path(kBundle).c_str()), 0);
  }
  EXPECT_TRUE(processes->runs().empty());
  EXPECT_FALSE(log().contains("run uninstaller"));
}

// Holds every digest at a gate until the test opens it.
class GatedDigest final : public platform::Digest {
public:
  // Wraps the platform digest; every sha256 call blocks until open() is called.
  explicit GatedDigest(std::shared_ptr<const platform::Digest> real) : real_(std::move(real)) {}

  using platform::Digest::sha256;
  std::expected<std::string, platform::DigestFailure>
  sha256(const URL& url, const platform::ReadCheck& check, const CancellationCheck& isCancelled,
         platform::KeptFolder* kept) const override {
    {
      std::unique_lock lock(mutex_);
      // Sets the flag and wakes waitUntilEntered before blocking, so the test knows the handling
      // has reached the digest.
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    return real_->sha256(url, check, isCancelled, kept);
  }
  std::expected<std::size_t, platform::DigestFailure>
  edgesHash(const URL& url, const platform::ReadCheck& check,
            platform::KeptFolder* kept) const override {
    // Not gated: only sha256 blocks.
    return real_->edgesHash(url, check, kept);
  }

  bool waitUntilEntered() const {
    std::unique_lock lock(mutex_);
    // Returns false if no call entered within test::patience.
    return changed_.wait_for(lock, test::patience, [&] { return entered_; });
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

private:
  std::shared_ptr<const platform::Digest> real_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Mutable because the const sha256 writes it; open_ is only written by the non-const open().
  mutable bool entered_ = false;
  bool open_ = false;
};

// A move in the middle of its handling (here held where the uninstall checks the script's
// digest) is in the manager's hands: the manager may not be gone before it is done.
TEST_F(ApplicationWatchTest, AManagerGoesOnlyOnceTheMoveItHandlesIsDone) {
  const auto gate = std::make_shared<GatedDigest>(platform::Platform::current().digest);
  platform::Platform::current().digest = gate;
  auto manager = std::make_unique<ApplicationIntegrityManager>();
  manager->start();
  watcher_->reportMove(moveBundle(kTrashed));
  // From here on the move is being handled and is held at the digest.
  ASSERT_TRUE(gate->waitUntilEntered());

  std::atomic<bool> destroyed{false};
  std::thread destroying([&] {
    // Runs on another thread because the reset is expected to block while the handling is held.
    manager.reset();
    destroyed = true;
  });
  // Only the gate ends the handling.
  EXPECT_FALSE(test::eventually([&] { return destroyed.load(); }, std::chrono::milliseconds(300)));
  gate->open();
  destroying.join();
  // Once released, the handling completes and the script runs exactly once.
  EXPECT_TRUE(test::eventually([&] { return runs().size() == 1; }, test::programPatience));
}

TEST_F(ApplicationWatchTest, AStoppedWatchReportsNothing) {
  ApplicationIntegrityManager manager;
  manager.start();
  // stop() must remove the watch that start() made.
  manager.stop();
  EXPECT_EQ(watcher_->activeWatches(), 0U);
}

} // namespace
} // namespace lmr
