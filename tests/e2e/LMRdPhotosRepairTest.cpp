#include "LMRdCleaningFixture.h"

#include "support/FileContents.h"
#include "support/HotJournal.h"
#include "support/PhotosLibrarySchema.h"
#include "support/TempDir.h"

#include <SQLiteCpp/Database.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace lmr::test {
namespace {

using nlohmann::json;

// The account whose home holds the library (a real one: the daemon looks it up), and the uid
// that owns the library without any account.
constexpr uid_t kHomeUid = 65534;
constexpr uid_t kLibraryOwnerUid = 5802;
constexpr const char* kLibrary = "Users/nobody/Pictures/Shared.photoslibrary";

struct RepairPeer {
  const char* name;
  // Whether root asks, or the home's own user (untrusted) does.
  bool asRoot;
  const char* userName;
  // RKMaster rows left after the master went.
  std::int64_t mastersLeft;
  // A log line the purge leaves, when the case is about one.
  const char* logged;
};

void PrintTo(const RepairPeer& value, std::ostream* out) {
  *out << value.name;
}

// A photo of nobody's home that also lies in a library owned by uid 5802, and a purge of the
// library's copy: a trusted peer's purge repairs the library for its owner, whoever it names;
// the home's own user, untrusted, may not have another user's library repaired, and its master
// stays.
class LMRdPhotosRepairTest : public LMRdCleaningTest,
                             public testing::WithParamInterface<RepairPeer> {
protected:
  LMRdPhotosRepairTest() {
    root_.addUser("nobody");
    root_.makeDirectories(std::string(kLibrary) + "/database");
    SQLite::Database database(host(std::string(kLibrary) + "/database/photos.db"),
                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec(currentLayoutTables + "INSERT INTO RKMaster VALUES (26, '2018/p.jpg');");
    root_.writeFile(std::string(kLibrary) + "/Masters/2018/p.jpg", "the same photo");
    root_.writeFile("Users/nobody/p.jpg", "the same photo");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home("nobody"))) {
      const bool library = entry.path().string().find(".photoslibrary") != std::string::npos;
      EXPECT_EQ(::lchown(entry.path().c_str(), library ? kLibraryOwnerUid : kHomeUid,
                         library ? kLibraryOwnerUid : kHomeUid),
                0);
    }
    EXPECT_EQ(::lchown(home("nobody").c_str(), kHomeUid, kHomeUid), 0);
    // The photos are the home's user's, who may remove them from the library's folder.
    for (const char* photo : {"/Masters/2018", "/Masters/2018/p.jpg"}) {
      EXPECT_EQ(::lchown(host(std::string(kLibrary) + photo).c_str(), kHomeUid, kHomeUid), 0);
    }
    // The untrusted peer reaches the socket through the root.
    EXPECT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  std::string master() const { return host(std::string(kLibrary) + "/Masters/2018/p.jpg"); }

  // Scans the home's duplicates and purges the library's copy, as `peer`; whether the purge was
  // answered.
  bool scanAndPurge(const RepairPeer& peer) {
    const std::string user = peer.userName;
    const json scan = request(
        "scan", {{"moduleName", "Duplicates"}, {"userName", user}, {"path", home("nobody")}});
    const json purge = request(
        "purge", {{"userName", user},
                  {"modules",
                   {module("Duplicates", "Duplicates", {master()}, {{"path", home("nobody")}})}}});
    if (peer.asRoot) {
      return exchange(scan, purge);
    }
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kHomeUid) != 0 || ::setuid(kHomeUid) != 0) {
        ::_exit(2);
      }
      ::_exit(exchange(scan, purge) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool exchange(const json& scan, const json& purge) {
    ProtocolClient client = daemon_.connect();
    return client.send(scan) && receiveMethod(client, "scanResults") && client.send(purge) &&
           receiveMethod(client, "purgeResults");
  }
};

TEST_P(LMRdPhotosRepairTest, RepairsForTheLibrarysOwnerOnlyForTrustedPeers) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "libraries of other uids need root";
  }
  startDaemon();

  ASSERT_TRUE(scanAndPurge(GetParam()));

  // A library that is not repaired keeps its master with its rows.
  EXPECT_EQ(root_.exists(std::string(kLibrary) + "/Masters/2018/p.jpg"),
            GetParam().mastersLeft != 0);
  SQLite::Database database(host(std::string(kLibrary) + "/database/photos.db"),
                            SQLite::OPEN_READONLY);
  EXPECT_EQ(database.execAndGet("SELECT count(*) FROM RKMaster").getInt64(),
            GetParam().mastersLeft);
  if (*GetParam().logged != '\0') {
    EXPECT_TRUE(waitForLogCount(GetParam().logged, 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    LMRdTest, LMRdPhotosRepairTest,
    testing::Values(RepairPeer{"rootForTheHomesUser", true, "nobody", 0, ""},
                    RepairPeer{"rootWithoutAUserName", true, "", 0, ""},
                    RepairPeer{"theHomesOwnUser", false, "nobody", 1,
                               "is not repaired: the library is owned by uid 5802, not by uid "
                               "65534"}),
    [](const testing::TestParamInfo<RepairPeer>& info) { return std::string(info.param.name); });

// The library lies in a folder only root may enter: a trusted peer's purge still repairs it as
// its owner, who reaches nothing above the library.
class LMRdClosedFolderRepairTest : public LMRdPhotosRepairTest {};

TEST_P(LMRdClosedFolderRepairTest, RepairsTheLibraryAsItsOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "libraries of other uids need root";
  }
  const std::string closed = host("Users/nobody/Pictures");
  ASSERT_EQ(::chown(closed.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  startDaemon();

  ASSERT_TRUE(scanAndPurge(GetParam()));

  EXPECT_FALSE(root_.exists(std::string(kLibrary) + "/Masters/2018/p.jpg"));
  SQLite::Database database(host(std::string(kLibrary) + "/database/photos.db"),
                            SQLite::OPEN_READONLY);
  EXPECT_EQ(database.execAndGet("SELECT count(*) FROM RKMaster").getInt64(), 0);
}

INSTANTIATE_TEST_SUITE_P(LMRdTest, LMRdClosedFolderRepairTest,
                         testing::Values(RepairPeer{"rootForTheHomesUser", true, "nobody", 0, ""},
                                         RepairPeer{"rootWithoutAUserName", true, "", 0, ""}),
                         [](const testing::TestParamInfo<RepairPeer>& info) {
                           return std::string(info.param.name);
                         });

// A hot journal beside the library's database whose super-journal is a file of root's, in a
// folder of root's: the repair rolls the journal back as the library's owner, who cannot remove
// that file, and still repairs the library, whoever asked for it.
class LMRdPlantedJournalTest : public LMRdPhotosRepairTest {};

TEST_P(LMRdPlantedJournalTest, RemovesNothingOutsideTheLibrary) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "libraries of other uids need root";
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host(kLibrary))) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kHomeUid, kHomeUid), 0);
  }
  ASSERT_EQ(::lchown(host(kLibrary).c_str(), kHomeUid, kHomeUid), 0);
  root_.writeFile("private/secret", "root's");
  ASSERT_EQ(::chmod(host("private/secret").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(host("private").c_str(), 0700), 0);
  const std::string database = host(std::string(kLibrary) + "/database/photos.db");
  const std::string journal = std::string(kLibrary) + "/database/photos.db-journal";
  root_.writeFile(
      journal, hotJournal(static_cast<std::uint32_t>(std::filesystem::file_size(database) / 4096),
                          host("private/secret")));
  ASSERT_EQ(::lchown(host(journal).c_str(), kHomeUid, kHomeUid), 0);
  startDaemon();

  ASSERT_TRUE(scanAndPurge(GetParam()));

  EXPECT_EQ(contentsOf(host("private/secret")), "root's");
  EXPECT_FALSE(root_.exists(std::string(kLibrary) + "/Masters/2018/p.jpg"));
  SQLite::Database repaired(database, SQLite::OPEN_READONLY);
  EXPECT_EQ(repaired.execAndGet("SELECT count(*) FROM RKMaster").getInt64(), 0);
}

INSTANTIATE_TEST_SUITE_P(LMRdTest, LMRdPlantedJournalTest,
                         testing::Values(RepairPeer{"rootForTheHomesUser", true, "nobody", 0, ""},
                                         RepairPeer{"theHomesOwnUser", false, "nobody", 0, ""}),
                         [](const testing::TestParamInfo<RepairPeer>& info) {
                           return std::string(info.param.name);
                         });

// The daemon, copied beside a stand-in for its repair program that never answers, as a program
// held by a planted database would not for the whole of its bound: it tells its id, then sleeps.
class LMRdHeldRepairTest : public LMRdPhotosRepairTest {
protected:
  LMRdHeldRepairTest() : LMRdHeldRepairTest("exec sleep 600") {}
  // `holding` is what the stand-in runs once it told its id.
  explicit LMRdHeldRepairTest(const std::string& holding) {
    std::filesystem::copy_file(lmrdExecutable(), programs_.path("LMRd"));
    programs_.writeFile("LMRPhotosRepair", "#!/bin/sh\necho $$ > '" + started() + ".new' && mv '" +
                                               started() + ".new' '" + started() + "'\n" + holding +
                                               "\n");
    EXPECT_EQ(::chmod(programs_.path("LMRPhotosRepair").c_str(), 0755), 0);
  }

  std::string started() const { return programs_.path("repair started"); }

  // Scans nobody's home and sends the purge of the library's copy on `purging`, as the case's
  // peer: the id of the stand-in the purge started, 0 when none did.
  pid_t purgeUntilTheRepairRuns(ProtocolClient& purging) {
    const std::string user = GetParam().userName;
    EXPECT_FALSE(
        scan(purging, {{"moduleName", "Duplicates"}, {"userName", user}, {"path", home("nobody")}})
            .empty());
    EXPECT_TRUE(purging.send(request("purge", {{"userName", user},
                                               {"modules",
                                                {module("Duplicates", "Duplicates", {master()},
                                                        {{"path", home("nobody")}})}}})));
    EXPECT_TRUE(eventually([this] { return std::filesystem::exists(started()); },
                           DaemonProcess::defaultPatience));
    pid_t program = 0;
    std::ifstream(started()) >> program;
    return program;
  }

  // The repair program was ended and collected by the daemon (nothing is left under its id), the
  // library's databases are as they were, root's next scan is answered and the daemon shuts down.
  void expectLeftUnrepaired(pid_t program) {
    EXPECT_TRUE(eventually([program] { return ::kill(program, 0) != 0 && errno == ESRCH; }));
    ProtocolClient scanning = held_.connect();
    EXPECT_FALSE(scan(scanning, {{"moduleName", "Duplicates"}, {"path", home()}}).empty());
    SQLite::Database database(host(std::string(kLibrary) + "/database/photos.db"),
                              SQLite::OPEN_READONLY);
    EXPECT_EQ(database.execAndGet("SELECT count(*) FROM RKMaster").getInt64(), 1);
    ASSERT_TRUE(scanning.send(request("shutdown")));
    const auto exit = held_.waitForExit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0);
  }

  const TempDir programs_;
  DaemonProcess held_{programs_.path("LMRd"), root_.path()};
};

// Root's purge of another owner's library holds root's queue while its repair runs: root's
// cancelPurge ends the repair program at once, the library is left unrepaired, and root's next
// scan is answered without waiting for the repair's bound.
TEST_P(LMRdHeldRepairTest, CancelPurgeEndsTheRepairProgram) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "libraries of other uids need root";
  }
  ASSERT_TRUE(held_.startAndWaitForSocket());
  ProtocolClient purging = held_.connect();
  const pid_t program = purgeUntilTheRepairRuns(purging);
  ASSERT_NE(program, 0);

  ProtocolClient cancelling = held_.connect();
  ASSERT_TRUE(cancelling.send(request("cancelPurge")));

  EXPECT_TRUE(held_.waitForLogLine(
      "is not repaired: the purge was cancelled; its databases are left as they were"));
  expectLeftUnrepaired(program);
}

INSTANTIATE_TEST_SUITE_P(LMRdTest, LMRdHeldRepairTest,
                         testing::Values(RepairPeer{"rootForTheHomesUser", true, "nobody", 1, ""}),
                         [](const testing::TestParamInfo<RepairPeer>& info) {
                           return std::string(info.param.name);
                         });

// The real uid of the process `pid`, as its status says it; none once it is gone.
std::optional<uid_t> realUidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Uid:")) {
      return static_cast<uid_t>(std::stoul(line.substr(4)));
    }
  }
  return std::nullopt;
}

// Sends `signal` to `pid` as `uid` (its own groups none): whether the kernel let it.
bool signalAs(uid_t uid, pid_t pid, int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
      ::_exit(2);
    }
    ::_exit(::kill(pid, signal) == 0 ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The stand-in runs as the library's owner, as the repair program does once it dropped to it, so
// the owner may stop it.
class LMRdStoppedRepairTest : public LMRdHeldRepairTest {
protected:
  LMRdStoppedRepairTest()
      : LMRdHeldRepairTest("exec setpriv --reuid=" + std::to_string(kLibraryOwnerUid) +
                           " --regid=" + std::to_string(kLibraryOwnerUid) +
                           " --clear-groups sleep 600") {}
};

// The library's owner stops the repair program of root's purge, which holds root's queue: the
// daemon ends the program within a few seconds of it being stopped, not at the repair's bound and
// grace (45 s, longer than this test waits), reports the library not repaired and leaves its
// databases as they were, and root's next scan is answered.
TEST_P(LMRdStoppedRepairTest, TheOwnerStoppingTheRepairProgramDoesNotHoldRootsPurge) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "libraries of other uids need root";
  }
  ASSERT_TRUE(held_.startAndWaitForSocket());
  ProtocolClient purging = held_.connect();
  const pid_t program = purgeUntilTheRepairRuns(purging);
  ASSERT_NE(program, 0);
  ASSERT_TRUE(eventually([program] { return realUidOf(program) == kLibraryOwnerUid; },
                         DaemonProcess::defaultPatience));

  ASSERT_TRUE(signalAs(kLibraryOwnerUid, program, SIGSTOP));

  EXPECT_TRUE(held_.waitForLogLine("is not repaired: its repair program was stopped for more "
                                   "than 2000 ms and was ended",
                                   std::chrono::seconds(20)));
  EXPECT_TRUE(receiveMethod(purging, "purgeResults").has_value());
  expectLeftUnrepaired(program);
}

INSTANTIATE_TEST_SUITE_P(LMRdTest, LMRdStoppedRepairTest,
                         testing::Values(RepairPeer{"rootForTheHomesUser", true, "nobody", 1, ""}),
                         [](const testing::TestParamInfo<RepairPeer>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace lmr::test
