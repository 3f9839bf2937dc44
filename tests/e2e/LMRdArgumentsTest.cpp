/*
 * Starts the daemon with each parameterized argument list and checks that it exits with status 0,
 * leaves the root's file tree exactly as it was, and logs only the expected lines. A separate test
 * without arguments checks that it starts and listens.
 */
#include "LMRdFixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>

namespace lmr::test {
namespace {

namespace fs = std::filesystem;

// Walks the whole tree recursively, so comparing the sets from before and after a run catches any
// file or folder created anywhere below the root.
std::set<std::string> everythingUnder(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.insert(entry.path().string());
  }
  return paths;
}

// The label names the generated test and is all that is printed for the case.
struct ArgumentCase {
  std::string label;
  std::vector<std::string> arguments;
  std::vector<std::string> lines;
};

// GoogleTest calls this to show a parameter in failure messages, so a failure names the case by
// its label rather than dumping the struct's bytes.
void PrintTo(const ArgumentCase& argumentCase, std::ostream* out) {
  *out << argumentCase.label;
}

class LMRdArgumentsTest : public LMRdTest, public ::testing::WithParamInterface<ArgumentCase> {};

// Any argument makes the daemon log what it was given and exit at once: no store, no socket,
// no other file.
TEST_P(LMRdArgumentsTest, LogsTheFirstArgumentAndExitsWithoutCreatingAnything) {
  // Taken before the start, so the socket, the store or a log folder made by the run would show up
  // as a difference.
  const std::set<std::string> before = everythingUnder(root_.path());

  ASSERT_TRUE(daemon_.start(GetParam().arguments));
  const auto exit = daemon_.waitForExit();

  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->status, 0);
  EXPECT_EQ(everythingUnder(root_.path()), before);
  // Lines are composed side by side, so they may reach the file in either order.
  EXPECT_THAT(daemon_.logMessages(), ::testing::UnorderedElementsAreArray(GetParam().lines));
}

// The last argument turns each label into the test's name, so labels must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Words, LMRdArgumentsTest,
    ::testing::Values(ArgumentCase{"help", {"help"}, {"\"help\""}},
                      ArgumentCase{"backgroundScan",
                                   {"backgroundScan"},
                                   {"\"backgroundScan\"",
                                    "\"Requested legacy background scan workflow. Just ignore\""}},
                      ArgumentCase{"capitalHelp", {"Help"}, {"\"unknown\""}},
                      ArgumentCase{"dashDashHelp", {"--help"}, {"\"unknown\""}},
                      ArgumentCase{"unknown", {"unknown"}, {"\"unknown\""}},
                      ArgumentCase{"empty", {""}, {"\"unknown\""}},
                      // Only the first argument counts.
                      ArgumentCase{
                          "helpThenBackgroundScan", {"help", "backgroundScan"}, {"\"help\""}}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.label; });

TEST_F(LMRdTest, WithoutArgumentsLogsItsStartLineAndListens) {
  startDaemon();
  shutdownDaemon();

  EXPECT_TRUE(daemon_.logged("\"started LMRd varsion:1.0.63\""));
  EXPECT_TRUE(daemon_.logged("Listening on path: " + daemon_.socketPath()));
}

} // namespace
} // namespace lmr::test
