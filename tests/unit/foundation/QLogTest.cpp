/*
 * Tests QLog, the daemon's logger. Whether it logs is decided from whether the log file exists,
 * and that decision is kept until it is decided again, so the fixture resets it for each case. A
 * LogCapture creates the file under the temporary root. Each call becomes one line: a thread tag,
 * the file, the function and the line number, then the message built from %@ and printf-style
 * specifiers. A background queue writes the lines, and logging::flush waits for it. The cases
 * cover the line format, escaping, the 4 KiB cut, ordering, and that nothing is rendered, queued
 * or created when logging is off.
 */
#include "foundation/QLog.h"

#include "foundation/LogBacklog.h"
#include "support/DaemonSeams.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lmr {
namespace {

namespace fs = std::filesystem;

// A type with a description() member; the expected "Counted(9)" shows that %@ renders such
// arguments through it.
struct Counted {
  int value;
  std::string description() const { return "Counted(" + std::to_string(value) + ")"; }
};

// Counts how often it is turned into text.
struct CountsDescriptions {
  // Points at a counter the test owns, so the test can see how many times the argument was
  // rendered.
  int* descriptions;
  std::string description() const {
    ++*descriptions;
    return "counted";
  }
};

class QLogTest : public testing::Test {
protected:
  QLogTest() {
    // The decision is reset only after the seams point at root_, so the next decision looks for
    // the log file there.
    test::actAsTheDaemonIn(platform_, root_);
    // Each case starts as a fresh process does, whatever the cases before it decided.
    logging::decideAgainForTesting();
  }

  // "<tag> QLogTest.cpp TestBody[line]: " for a line of this file.
  static std::string prefix(std::string_view tag, unsigned line) {
    return std::string("<")
        .append(tag)
        .append("> QLogTest.cpp TestBody[")
        .append(std::to_string(line))
        .append("]: ");
  }

  // Declared before platform_, so it is destroyed after it: the temporary root outlives the
  // platform seams that point into it.
  test::TempDir root_;
  test::ScopedPlatform platform_;
};

TEST_F(QLogTest, WritesComposedLinesOfEveryFormToTheLogFile) {
  // Creating the capture creates the log file under root_, which is what turns logging on here.
  const test::LogCapture capture(root_);
  ASSERT_EQ(capture.path(),
            root_.path("Library/Application Support/com.northwick.lmr/log/LMRd.log"));
  EXPECT_TRUE(logging::enabled());

  // first is the line of the next call, and each expected prefix below adds that call's offset
  // from it.
  const unsigned first = std::source_location::current().line() + 1;
  // A lone non-format argument is written as a quoted literal with its quotes and newline escaped.
  QLog(std::string("a \"quoted\" path\n"));
  QLog("Bytes read: %@, read data: %@", 512, std::string("{\"k\":1}"));
  QLog("%d of %lu: %@", 3, 7UL, Counted{9});
  // An optional argument is printed as Optional(...) around its quoted value.
  QLog(std::optional<std::string>("x"));
  std::thread([] { QLog("from %@", "elsewhere"); }).join();
  // An empty source_location gives the fallback prefix "Unknown file [0]" with no function.
  logging::submitGeneric("\"no site\"", std::source_location());
  // Arguments are turned into text on the caller's thread, once, before QLog returns.
  int descriptions = 0;
  QLog("%@", CountsDescriptions{&descriptions});
  EXPECT_EQ(descriptions, 1);

  // The offsets follow the source lines, so the thread is at first + 4 and the counted argument at
  // first + 8; inserting a line between the calls shifts them.
  const std::vector<std::string> expected = {
      prefix("Main", first) + R"("a \"quoted\" path\n")",
      prefix("Main", first + 1) + "Bytes read: 512, read data: {\"k\":1}",
      prefix("Main", first + 2) + "3 of 7: Counted(9)",
      prefix("Main", first + 3) + R"(Optional("x"))",
      // Inside a lambda the function is the enclosing one.
      prefix("BG", first + 4) + "from elsewhere",
      "<Main> Unknown file [0]: \"no site\"",
      prefix("Main", first + 8) + "counted",
  };
  std::vector<std::string> lines = capture.lines();
  // Lines are composed concurrently, so their order in the file is not fixed.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> sortedExpected = expected;
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(lines, sortedExpected);
}

// Reads in binary mode so the byte counts match exactly what was written.
std::string fileContent(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return std::move(content).str();
}

// Whatever a logged text holds, each call writes one line of the file, and a text from outside
// (a key, a file name, a request) shows at most its first 4 KiB and its length.
TEST_F(QLogTest, EachCallWritesOneBoundedLine) {
  struct Case {
    const char* name;
    std::function<void()> log;
    std::string expected; // the message as the file shows it
  };
  // If this newline were written as is, it would start a fake second line; the expected text shows
  // it escaped as \n, so the record stays one line.
  const std::string forged = "/x\n2026-01-01 00:00:00 +0000: <BG> fake[1]: shutdown requested";
  const std::string big(5000, 'k');
  const nlohmann::json bigArray = nlohmann::json::array({big, big});
  // A long text keeps its first 4096 bytes and then gives its full length: 5000 k's become 4096
  // k's followed by " ... (5000 bytes)".
  const std::string cut = std::string(4096, 'k') + " ... (5000 bytes)";
  const std::string euro = "\xE2\x82\xAC"; // three bytes: a cut must not split it
  // 4095 bytes plus a three-byte character make 4098 bytes. A cut at 4096 would split the
  // character, so the cut falls back to 4095 bytes.
  const std::string euros = std::string(4095, 'e') + euro;
  // In longJson the dump starts with two bytes, [ and ", so 4094 k's fill the 4096-byte limit. In
  // longGenericText the quotes are added around the 4096 bytes that are kept.
  const Case cases[] = {
      {"newlineInAFormatArgument", [&] { QLog("Found section: %@", forged); },
       "Found section: /x\\n2026-01-01 00:00:00 +0000: <BG> fake[1]: shutdown requested"},
      {"otherControls", [] { QLog("name: %@", std::string("a\rb\tc\x1b[2Jd\x7f\xC2\x85")); },
       "name: a\\rb\\tc\\u{1b}[2Jd\\u{7f}\\u{85}"},
      {"longFormatArgument", [&] { QLog("Found section: %@", big); }, "Found section: " + cut},
      {"longGenericText", [&] { QLog(big); },
       std::string("\"").append(4096, 'k').append("\" ... (5000 bytes)")},
      {"longJson", [&] { QLog("submodules=%@", bigArray); },
       "submodules=[\"" + std::string(4094, 'k') + " ... (" +
           std::to_string(bigArray.dump().size()) + " bytes)"},
      {"cutBeforeAWholeCharacter", [&] { QLog("%@", euros); },
       std::string(4095, 'e') + " ... (4098 bytes)"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const test::LogCapture capture(root_);
    // Only the bytes appended after this size are checked, so lines from earlier cases in the same
    // file do not count.
    const std::size_t before = fileContent(capture.path()).size();
    testCase.log();
    // Waits for the background writer, so the line is in the file before it is read.
    logging::flush();
    const std::string written = fileContent(capture.path()).substr(before);
    // Exactly one newline means the call wrote one line and every control character in it was
    // escaped.
    ASSERT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written.substr(0, 300);
    const std::size_t start = written.find("]: ");
    ASSERT_NE(start, std::string::npos);
    // The message starts after the first "]: " of the prefix and ends before the trailing newline,
    // hence start + 3 and the extra 1 taken off the length.
    EXPECT_EQ(written.substr(start + 3, written.size() - start - 4), testCase.expected);
  }
}

TEST_F(QLogTest, FlushWaitsForEveryEarlierLineFromEveryThread) {
  const test::LogCapture capture(root_);
  constexpr int threads = 4;
  constexpr int linesPerThread = 250;
  std::vector<std::thread> loggers;
  for (int thread = 0; thread < threads; ++thread) {
    loggers.emplace_back([thread] {
      for (int line = 0; line < linesPerThread; ++line) {
        QLog("thread %d line %d", thread, line);
      }
    });
  }
  for (std::thread& logger : loggers) {
    logger.join();
  }
  // 4 threads times 250 lines is 1000 lines, each found once through its "]: thread " prefix, so
  // none was lost.
  EXPECT_EQ(capture.count("]: thread "), static_cast<std::size_t>(threads * linesPerThread));
}

TEST_F(QLogTest, LinesOfOneThreadAreWrittenInTheOrderTheyWereLogged) {
  const test::LogCapture capture(root_);
  constexpr int count = 2000;
  for (int line = 0; line < count; ++line) {
    QLog("ordered %@", line);
  }
  std::vector<std::string> expected;
  for (int line = 0; line < count; ++line) {
    expected.push_back("ordered " + std::to_string(line));
  }
  std::vector<std::string> messages = capture.messages();
  // Only the lines this test logged are kept, so their relative order can be compared.
  std::erase_if(messages,
                [](const std::string& message) { return !message.starts_with("ordered "); });
  EXPECT_EQ(messages, expected);
}

TEST_F(QLogTest, WithoutALogFileArgumentsAreNotTurnedIntoTextAndNothingIsSubmitted) {
  // The ticket marks how far the shared backlog has advanced; an unchanged mark afterwards means
  // nothing was queued.
  const logging::LogBacklog::Ticket mark = logging::LogBacklog::shared().mark();
  int descriptions = 0;
  // No capture exists in this case, so the file is missing and logging is off.
  QLog(CountsDescriptions{&descriptions});
  QLog("%@ and %d", CountsDescriptions{&descriptions}, 1);
  EXPECT_FALSE(logging::enabled());
  EXPECT_EQ(descriptions, 0);
  // No line was handed to the background queue.
  EXPECT_EQ(logging::LogBacklog::shared().mark(), mark);
}

TEST_F(QLogTest, WithoutALogFileNothingIsWrittenOrCreated) {
  QLog("before the file exists");
  logging::flush();
  // With logging off, neither the log directory nor the file is created as a side effect.
  EXPECT_TRUE(fs::is_empty(root_.path()));

  // The decision holds for the rest of the process, even once the file exists.
  root_.writeFile("Library/Application Support/com.northwick.lmr/log/LMRd.log");
  QLog("after the file exists");
  EXPECT_FALSE(logging::enabled());
  logging::flush();
  // A size of zero shows that the line logged after the file appeared was dropped, not written.
  EXPECT_EQ(fs::file_size(root_.path("Library/Application Support/com.northwick.lmr/log/LMRd.log")),
            0U);
}

TEST_F(QLogTest, DecidingAgainSwitchesLoggingOnAndOffWithinOneProcess) {
  QLog("before the file exists");
  EXPECT_FALSE(logging::enabled());
  std::string logFile;
  {
    const test::LogCapture capture(root_);
    EXPECT_TRUE(logging::enabled());
    QLog("captured");
    // A plain string argument comes back quoted, as in the first case.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"\"captured\""});
    logFile = capture.path();
  }

  // Under seams that place the log file where there is none, the next line decides: off.
  test::TempDir elsewhere;
  // These search paths lead to an empty temporary root where no log file exists.
  auto searchPaths = std::make_shared<test::FakeSearchPaths>();
  searchPaths->set(platform::SearchPathDirectory::applicationSupport, platform::localDomainMask,
                   {URL::fileURL(elsewhere.path("Library/Application Support"), true)});
  platform_.setSearchPaths(searchPaths);
  QLog("after the capture");
  EXPECT_FALSE(logging::enabled());
  logging::flush();
  std::ifstream written(logFile);
  std::ostringstream read;
  read << written.rdbuf();
  const std::string content = read.str();
  // The earlier file keeps the captured line and gains nothing, and the new location stays empty,
  // so switching off neither writes nor creates a file.
  EXPECT_NE(content.find("captured"), std::string::npos);
  EXPECT_EQ(content.find("after the capture"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

} // namespace
} // namespace lmr
