/*
 * Checks the file logger: which paths it refuses to open and what it then says on standard error,
 * how it dates and appends lines, the owner-only mode it gives its file, rotation past the size
 * limit, and whole lines under concurrent writers. Some cases change the thread's file-system
 * identity and run only as root. Lines are read back from disk only after the logger is destroyed
 * or logging::flush() has returned.
 */
#include "foundation/FileLogger.h"

#include "foundation/QLog.h"
#include "foundation/LogBacklog.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <ostream>
#include <thread>

#include <sys/stat.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace lmr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reads the whole file as bytes, with no line-ending translation.
std::string contentOf(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return std::move(content).str();
}

// On the logger's own clock: time() reads a coarser one, which can still say the previous
// second for a few milliseconds after the logger has dated a line in the next.
std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // Uses the same fixed-width 25-character form as a log line's date, so a plain string comparison
  // orders two dates in time.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

// One way the log path can be unusable; prepare builds it inside the temporary root before open is
// called.
struct Refusal {
  const char* name;
  std::function<void(const TempDir&, const std::string& path)> prepare;
  // Whether something is at the path, which standard error then names: without a file, logging
  // is merely off.
  bool said = true;
};

void PrintTo(const Refusal& refusal, std::ostream* stream) {
  *stream << refusal.name;
}

class FileLoggerRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(FileLoggerRefusalTest, NoLoggerAndNothingTouched) {
  TempDir root;
  root.writeFile("target.txt", "keep");
  const std::string path = root.path("log/LMRd.log");
  root.makeDirectories("log");
  GetParam().prepare(root, path);
  // symlink_status does not follow links, so a dangling link counts as something at the path.
  const bool existed = fs::symlink_status(path).type() != fs::file_type::not_found;

  testing::internal::CaptureStderr();
  EXPECT_EQ(FileLogger::open(path), nullptr);
  const std::string said = testing::internal::GetCapturedStderr();

  if (GetParam().said) {
    // A refusal names the path first and ends with the fixed sentence.
    EXPECT_TRUE(said.starts_with(path + " ")) << said;
    EXPECT_TRUE(said.ends_with(": nothing is logged to it\n")) << said;
  } else {
    EXPECT_EQ(said, "");
  }
  // Open must neither create nor delete what is at the path, and must not write through a link to
  // its target.
  EXPECT_EQ(fs::symlink_status(path).type() != fs::file_type::not_found, existed);
  EXPECT_EQ(contentOf(root.path("target.txt")), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileLoggerRefusalTest,
    testing::Values(
        Refusal{"missingFile", [](const TempDir&, const std::string&) {}, false},
        Refusal{"missingFolder",
                [](const TempDir& root, const std::string&) { fs::remove(root.path("log")); },
                false},
        Refusal{"directory", [](const TempDir& root,
                                const std::string&) { root.makeDirectories("log/LMRd.log"); }},
        Refusal{"symlinkToFile",
                [](const TempDir& root, const std::string&) {
                  // A link to a real regular file is refused just as the dangling link below is.
                  root.makeSymlink(root.path("target.txt"), "log/LMRd.log");
                }},
        Refusal{"danglingSymlink",
                [](const TempDir& root, const std::string&) {
                  root.makeSymlink(root.path("absent.txt"), "log/LMRd.log");
                }},
        Refusal{"fifo", [](const TempDir&,
                           const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        Refusal{"hardLinkOfAnotherFile",
                [](const TempDir& root, const std::string& path) {
                  // A second hard link to target.txt: the entry at the path is a regular file, but
                  // it is shared with another name.
                  ASSERT_EQ(link(root.path("target.txt").c_str(), path.c_str()), 0);
                }}),
    [](const auto& info) { return std::string(info.param.name); });

class FileLoggerTest : public testing::Test {
protected:
  // 13 bytes are already in the file, and the tests check that the logger appends after them.
  void SetUp() override { root_.writeFile("LMRd.log", "earlier line\n"); }
  std::string path() const { return root_.path("LMRd.log"); }

  TempDir root_;
};

TEST_F(FileLoggerTest, AppendsLinesWithTheUTCDateOfTheWrite) {
  // A local zone far from UTC shows a date taken in local time.
  const char* savedZone = std::getenv("TZ");
  const std::string zone = savedZone ? savedZone : "";
  // Kiritimati is fourteen hours ahead of UTC, so a date written in local time would differ from
  // UTC in its hour and often its day.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  // before and after bracket every write, so each line's date must lie between them.
  const std::string before = utcNow();
  {
    const auto logger = FileLogger::open(path());
    ASSERT_NE(logger, nullptr);
    logger->log("first line");
    logger->log("second: \"quoted\" caf\xC3\xA9");
  }
  const std::string after = utcNow();
  // Restores the zone as it was, unsetting TZ if it had been unset.
  savedZone ? setenv("TZ", zone.c_str(), 1) : unsetenv("TZ");
  tzset();

  const std::string content = contentOf(path());
  ASSERT_TRUE(content.starts_with("earlier line\n")) << content;
  std::vector<std::string> lines;
  // Skips the 13 bytes of "earlier line\n".
  std::string_view rest = std::string_view(content).substr(13);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    ASSERT_NE(end, std::string_view::npos) << "a line without its newline";
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  ASSERT_EQ(lines.size(), 2U);
  const std::string expectedMessages[] = {"first line", "second: \"quoted\" caf\xC3\xA9"};
  for (std::size_t index = 0; index < lines.size(); ++index) {
    ASSERT_TRUE(test::LogCapture::startsWithLogDate(lines[index])) << lines[index];
    // The date is the first 25 characters. The rest is ": " and the message, with quotes and UTF-8
    // left as written.
    const std::string date = lines[index].substr(0, 25);
    EXPECT_LE(before, date);
    EXPECT_GE(after, date);
    EXPECT_EQ(lines[index].substr(25), ": " + expectedMessages[index]);
  }
}

TEST_F(FileLoggerTest, OpeningMakesTheFileReadableByItsOwnerOnly) {
  // Starts from a mode that others may read, so that open has to tighten it.
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);

  ASSERT_NE(FileLogger::open(path()), nullptr);

  struct stat status {};
  ASSERT_EQ(::stat(path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST_F(FileLoggerTest, BytesThatAreNotUTF8AreShownAsReplacementCharacters) {
  {
    const auto logger = FileLogger::open(path());
    ASSERT_NE(logger, nullptr);
    logger->log("name \xFF.txt");
  }
  // The invalid byte 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_TRUE(contentOf(path()).ends_with(": name \xEF\xBF\xBD.txt\n"));
}

// sizeBefore is the file's size when it is opened; rotatedFirst says whether the next line should
// start a fresh file.
struct SizeCase {
  const char* name;
  off_t sizeBefore;
  bool rotatedFirst;
};

void PrintTo(const SizeCase& sizeCase, std::ostream* stream) {
  *stream << sizeCase.name;
}

class FileLoggerSizeLimitTest : public testing::TestWithParam<SizeCase> {};

// Past the limit the file moves aside whole, replacing the one moved aside before, and the next
// line starts a new file that only its owner reads.
TEST_P(FileLoggerSizeLimitTest, RotatesTheFileOnlyPastTheLimit) {
  TempDir root;
  root.writeFile("LMRd.log", "first bytes");
  root.writeFile("LMRd.log.1", "the rotation before");
  const std::string path = root.path("LMRd.log");
  // truncate grows the file to the case's size, padding it past "first bytes" with zero bytes.
  ASSERT_EQ(truncate(path.c_str(), GetParam().sizeBefore), 0);
  {
    const auto logger = FileLogger::open(path);
    ASSERT_NE(logger, nullptr);
    logger->log("the next line");
  }
  const std::string lineEnd = ": the next line\n";
  const std::string previous = root.path("LMRd.log.1");
  if (GetParam().rotatedFirst) {
    const std::string content = contentOf(path);
    EXPECT_TRUE(test::LogCapture::startsWithLogDate(content)) << content;
    EXPECT_EQ(content.substr(25), lineEnd);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    // The moved-aside file is the old log, whole, and it replaced the earlier LMRd.log.1.
    EXPECT_EQ(static_cast<off_t>(fs::file_size(previous)), GetParam().sizeBefore);
    EXPECT_EQ(contentOf(previous).substr(0, 11), "first bytes");
  } else {
    EXPECT_EQ(contentOf(path).substr(0, 11), "first bytes");
    // Without rotation the line was appended: 25 date characters plus ": the next line\n".
    EXPECT_EQ(static_cast<off_t>(fs::file_size(path)),
              GetParam().sizeBefore + 25 + static_cast<off_t>(lineEnd.size()));
    EXPECT_EQ(contentOf(previous), "the rotation before");
  }
}

// The cases sit one byte below, at and one byte above the limit. At the limit itself the line is
// still appended.
INSTANTIATE_TEST_SUITE_P(Sizes, FileLoggerSizeLimitTest,
                         testing::Values(SizeCase{"belowLimit", 52'428'799, false},
                                         SizeCase{"atLimit", 52'428'800, false},
                                         SizeCase{"pastLimit", 52'428'801, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A full file that is no longer the one at the log's path (deleted to switch logging off, or
// replaced) is not rotated: whatever is at the path stays, and the held file is emptied with a
// line that says why.
TEST(FileLoggerRotationTest, AFileNoLongerAtItsPathIsEmptiedAndSaysWhy) {
  // Two ways the held file leaves its path: it is deleted, or it is renamed aside and a new file
  // is put at the path.
  const std::function<void(const std::string&)> changes[] = {
      [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); },
      [](const std::string& path) {
        ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
        std::ofstream(path) << "another file";
      },
  };
  for (const auto& change : changes) {
    TempDir root;
    root.writeFile("LMRd.log", "first bytes");
    const std::string path = root.path("LMRd.log");
    // One byte past the limit, so the next line would rotate the file if it were still at its
    // path.
    ASSERT_EQ(truncate(path.c_str(), FileLogger::maxFileSize + 1), 0);
    const auto logger = FileLogger::open(path);
    ASSERT_NE(logger, nullptr);
    change(path);
    logger->log("the next line");
    // The logger is still alive here, so flush is needed for the line to reach the disk before the
    // checks.
    logging::flush();

    EXPECT_FALSE(fs::exists(root.path("LMRd.log.1")));
    // Only the rename case leaves a file at the path; in the delete case, the check above is all
    // there is.
    if (fs::exists(path)) {
      EXPECT_EQ(contentOf(path), "another file");
      const std::string held = contentOf(path + ".moved");
      EXPECT_NE(held.find(": The log was emptied, it could not be rotated: the file is no "
                          "longer at " + path + "\n"),
                std::string::npos)
          << held;
      EXPECT_TRUE(held.ends_with(": the next line\n")) << held;
      // A size under 1000 bytes shows the held file was emptied rather than appended to past the
      // limit.
      EXPECT_LT(held.size(), 1000U);
    }
  }
}

// A program run by a user logs to a file root created for it to append to (0666 for everyone,
// or 0622, which the user may write but not read): it may append to it but not make it its own,
// and logging stays on; the file keeps its mode.
class FileLoggerOwnerTest : public testing::TestWithParam<mode_t> {};

TEST_P(FileLoggerOwnerTest, AUserLogsToAFileOfRootItMayAppendTo) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to drop to another uid";
  }
  const mode_t mode = GetParam();
  TempDir root;
  root.writeFile("LMRMenuBarHelper.log", "root's line\n");
  const std::string path = root.path("LMRMenuBarHelper.log");
  // The folder must be traversable by other users, so that the lowered identity can reach the
  // file.
  ASSERT_EQ(::chmod(root.path("").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);

  // This thread takes the user's file-system identity, as the user's program has it.
  testing::internal::CaptureStderr();
  ::setfsgid(65534);
  ::setfsuid(65534);
  // The file is opened while the thread's file-system uid and gid are 65534. The gid is set first
  // and restored last, around the uid.
  std::unique_ptr<FileLogger> logger = FileLogger::open(path);
  ::setfsuid(0);
  ::setfsgid(0);
  const std::string said = testing::internal::GetCapturedStderr();

  ASSERT_NE(logger, nullptr) << "the user's program switched its logging off: " << said;
  // Nothing may be said on standard error: the user's program must not take the file as a refusal.
  EXPECT_EQ(said, "");
  logger->log("the user's line");
  logger.reset();
  EXPECT_TRUE(contentOf(path).starts_with("root's line\n")) << contentOf(path);
  EXPECT_TRUE(contentOf(path).ends_with(": the user's line\n")) << contentOf(path);
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  // The mode stays the one root gave, unlike the 0600 the logger sets on a file it owns.
  EXPECT_EQ(file.st_mode & 07777, mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileLoggerOwnerTest,
                         testing::Values(static_cast<mode_t>(0666), static_cast<mode_t>(0622)),
                         [](const auto& info) {
                           char name[16];
                           // Test names allow only letters, digits and underscores, so 0666
                           // becomes "mode0666".
                           std::snprintf(name, sizeof name, "mode%04o", info.param);
                           return std::string(name);
                         });

// A user who makes the daemon's log file before it starts (in a log folder users may write to)
// must not get root's log: the file is refused, left as it was, and the refusal said.
TEST(FileLoggerForeignOwnerTest, RootRefusesALogFileOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the file to another uid";
  }
  TempDir root;
  root.writeFile("LMRd.log", "planted\n");
  const std::string path = root.path("LMRd.log");
  // The file belongs to uid 65534 and is writable by everyone, as a planted file would be.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  testing::internal::CaptureStderr();
  const bool logs = FileLogger::open(path) != nullptr;
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(logs) << "root logs into a file of uid 65534";
  // The refusal names the path and the owning uid.
  EXPECT_NE(said.find(path + " belongs to uid 65534"), std::string::npos) << said;
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0666U);
  // Neither the mode nor the content of the planted file changes.
  EXPECT_EQ(contentOf(path), "planted\n");
}

TEST_F(FileLoggerTest, ConcurrentLinesAreWrittenWholeAndFlushWaitsForThem) {
  const auto logger = FileLogger::open(path());
  ASSERT_NE(logger, nullptr);
  constexpr int threads = 6;
  constexpr int linesPerThread = 150;
  std::vector<std::thread> writers;
  for (int thread = 0; thread < threads; ++thread) {
    writers.emplace_back([&, thread] {
      for (int line = 0; line < linesPerThread; ++line) {
        // Each line is over 200 bytes and ends in 200 x's, so a line cut short or mixed with
        // another fails the end check.
        logger->log("writer " + std::to_string(thread) + " line " + std::to_string(line) +
                    std::string(200, 'x'));
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  logging::flush();

  std::ifstream stream(path());
  std::string line;
  // Drops the fixture's earlier line before counting.
  std::getline(stream, line);
  int written = 0;
  while (std::getline(stream, line)) {
    ++written;
    EXPECT_TRUE(test::LogCapture::startsWithLogDate(line)) << line;
    EXPECT_TRUE(line.ends_with(std::string(200, 'x'))) << line;
  }
  // All 900 lines are present, none lost or split.
  EXPECT_EQ(written, threads * linesPerThread);
}

TEST(FileLoggerLocationTest, IsTheFirstLocalApplicationSupportFolder) {
  using platform::localDomainMask;
  using platform::SearchPathDirectory;
  test::ScopedPlatform scoped;
  auto searchPaths = std::make_shared<test::FakeSearchPaths>();
  auto identity = std::make_shared<test::FakeProcessIdentity>(
      "root", URL::fileURL("/var/root", true), "LMRMenuBarHelper");
  scoped.setSearchPaths(searchPaths);
  scoped.setProcessIdentity(identity);

  // With no application support folder in the search paths, there is no log path.
  EXPECT_EQ(FileLogger::logFilePath(), std::nullopt);

  searchPaths->set(SearchPathDirectory::applicationSupport, platform::userDomainMask,
                   {URL::fileURL("/r/Users/a/Library/Application Support", true)});
  searchPaths->set(
      SearchPathDirectory::applicationSupport, localDomainMask,
      {URL::fileURL("/r/Library/Application Support", true), URL::fileURL("/r/Other", true)});
  // The path is the first local application support folder, then its fixed bundle folder and log,
  // then the process name with .log. The user-domain folder and the second local one are ignored.
  EXPECT_EQ(FileLogger::logFilePath(),
            "/r/Library/Application Support/com.northwick.lmr/log/LMRMenuBarHelper.log");

  // Process names that are empty, a path step or contain a separator give no path.
  for (const char* unusable : {"", ".", "..", "a/b"}) {
    identity->setProcessName(unusable);
    EXPECT_EQ(FileLogger::logFilePath(), std::nullopt) << unusable;
  }
}

} // namespace
} // namespace lmr
