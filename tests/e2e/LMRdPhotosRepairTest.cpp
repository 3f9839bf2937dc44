#include "LMRdCleaningFixture.h"

#include "support/FileContents.h"
#include "support/HotJournal.h"
#include "support/PhotosLibrarySchema.h"
#include "support/TempDir.h"

#include <SQLiteCpp/Database.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

// The daemon as the shipped unit runs it: under the system-call filter the unit file names, which
// the daemon's children (the repair program) inherit, started without systemd by a launcher that
// builds the filter from the unit file itself. A sanitized build runs under the same filter: its
// runtime's calls are a service's, and its leak check, which would stop threads with ptrace, is
// not made by the daemon (it ends with _Exit) nor by the repair program (which turns it off).
class LMRdUnitFilterRepairTest : public LMRdPhotosRepairTest {
protected:
  LMRdUnitFilterRepairTest() { filtered_.enableLog(); }

  bool startFiltered() {
    return filtered_.start({std::string(LMR_SOURCE_DIR) + "/resources/LMRd/LMRd.service.in",
                            lmrdExecutable()}) &&
           filtered_.waitForSocket();
  }

  DaemonProcess filtered_{std::string(LMR_BINARY_DIR) + "/tests/UnitSystemCallFilter",
                          root_.path()};
};

// A purge of a library's master under the unit's filter repairs the library: the repair program
// may make the library its root and drop to its owner there, and the daemon ends as it should.
TEST_P(LMRdUnitFilterRepairTest, RepairsUnderTheUnitsSystemCallFilter) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "libraries of other uids need root";
  }
  if (!GetParam().asRoot) {
    // The home's own user purges a library of its own.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(host(kLibrary))) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kHomeUid, kHomeUid), 0);
    }
    ASSERT_EQ(::lchown(host(kLibrary).c_str(), kHomeUid, kHomeUid), 0);
  }
  ASSERT_TRUE(startFiltered()) << "LMRd did not listen under the unit's filter";

  ASSERT_TRUE(scanAndPurge(GetParam()));

  EXPECT_FALSE(root_.exists(std::string(kLibrary) + "/Masters/2018/p.jpg"));
  SQLite::Database database(host(std::string(kLibrary) + "/database/photos.db"),
                            SQLite::OPEN_READONLY);
  EXPECT_EQ(database.execAndGet("SELECT count(*) FROM RKMaster").getInt64(), 0);
  ProtocolClient client = filtered_.connect();
  ASSERT_TRUE(client.send(request("shutdown")));
  const auto exit = filtered_.waitForExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->status, 0) << "signal " << exit->signal;
  for (const std::string& line : filtered_.logMessages()) {
    EXPECT_EQ(line.find("Photos repair program"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(LMRdTest, LMRdUnitFilterRepairTest,
                         testing::Values(RepairPeer{"rootForTheHomesUser", true, "nobody", 0, ""},
                                         RepairPeer{"theHomesOwnUser", false, "nobody", 0, ""}),
                         [](const testing::TestParamInfo<RepairPeer>& info) {
                           return std::string(info.param.name);
                         });

// A FIFO or a listening socket the library's owner put at a path of the library, watched while
// the repair runs: a reader that opens the FIFO, or a client that connects to the socket, is seen
// and let go at once (the FIFO gets a writer that ends straight away, the connection is closed),
// so that a repair that opens it is told rather than held.
class PlantedTrap {
public:
  PlantedTrap(const std::string& path, bool socket, uid_t owner) : path_(path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (socket) {
      listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      EXPECT_LT(path.size(), sizeof address.sun_path) << path;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
          << path << ": " << std::strerror(errno);
      EXPECT_EQ(::listen(listener_, 16), 0);
      EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
    } else {
      EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    }
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
    watcher_ = std::thread([this] { watch(); });
  }
  ~PlantedTrap() {
    stop_ = true;
    watcher_.join();
    if (listener_ >= 0) {
      ::close(listener_);
    }
  }
  PlantedTrap(const PlantedTrap&) = delete;
  PlantedTrap& operator=(const PlantedTrap&) = delete;

  int openings() const { return openings_; }

private:
  void watch() {
    while (!stop_) {
      const int opened =
          listener_ >= 0 ? ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)
                         : ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
      if (opened >= 0) {
        ++openings_;
        ::close(opened);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> openings_{0};
  std::thread watcher_;
};

// Paths of a library that are the system's own files once the library is the repair program's
// root, each with what its owner made of it there.
struct PlantedPath {
  // Below the library.
  const char* path;
  bool socket;
};

constexpr PlantedPath kPlantedPaths[] = {
    // SQLite's randomness.
    {"dev/urandom", false},
    // The lookups of a user's name: the account files, and (where the host's name service asks
    // systemd) the user records and the services that answer for them.
    {"etc/passwd", false},
    {"etc/group", false},
    {"etc/userdb/5802.user", false},
    {"run/systemd/userdb/io.systemd.Home", true},
};

// Root's purge of a library whose owner made those paths FIFOs or sockets that hold whoever opens
// them: the repair program opens none of them, so the owner cannot hold it there, and the
// library is repaired.
class LMRdLibraryHostPathsTest : public LMRdPhotosRepairTest {};

TEST_P(LMRdLibraryHostPathsTest, TheRepairProgramOpensNoneOfThem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "libraries of other uids need root";
  }
  std::vector<std::unique_ptr<PlantedTrap>> traps;
  for (const PlantedPath& planted : kPlantedPaths) {
    traps.push_back(std::make_unique<PlantedTrap>(host(std::string(kLibrary) + "/" + planted.path),
                                                  planted.socket, kLibraryOwnerUid));
  }
  startDaemon();

  ASSERT_TRUE(scanAndPurge(GetParam()));

  for (std::size_t index = 0; index < traps.size(); ++index) {
    EXPECT_EQ(traps[index]->openings(), 0) << kPlantedPaths[index].path;
  }
  EXPECT_FALSE(root_.exists(std::string(kLibrary) + "/Masters/2018/p.jpg"));
  SQLite::Database database(host(std::string(kLibrary) + "/database/photos.db"),
                            SQLite::OPEN_READONLY);
  EXPECT_EQ(database.execAndGet("SELECT count(*) FROM RKMaster").getInt64(), 0);
}

INSTANTIATE_TEST_SUITE_P(LMRdTest, LMRdLibraryHostPathsTest,
                         testing::Values(RepairPeer{"rootForTheHomesUser", true, "nobody", 0, ""}),
                         [](const testing::TestParamInfo<RepairPeer>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace lmr::test
