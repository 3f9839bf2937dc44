/*
 * Tests the menu-bar status item and the Linux workspace that finds and launches application
 * bundles. The fixture writes a helper bundle into a temporary folder, holding an Info.plist with
 * the helper's identifier and a tray icon. It hands the controller a headless status bar, a
 * recording workspace, that bundle and a property-list reader. Tests then inspect the items the
 * headless bar holds and call menu actions directly. The workspace tests build real bundle folders
 * whose executables are shell scripts, and check three things: lookup by Info.plist identifier,
 * refusal of executables outside the bundle, and the signal mask, streams and session that a
 * launched program starts with.
 */
#include "menubar/StatusBarController.h"

#include "platform/HeadlessStatusBar.h"
#include "platform/linux/LinuxPropertyList.h"
#include "platform/linux/LinuxWorkspace.h"
#include "support/FakeBundle.h"
#include "support/Eventually.h"
#include "support/FakeSearchPaths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace lmr::menubar {
namespace {

// Records which applications were looked up and opened.
class RecordingWorkspace final : public platform::Workspace {
public:
  // Records every identifier asked for and answers with a fixed bundle path only for the one held
  // in `installed`, so a test sees both the lookup and whether it matched; the record vectors are
  // mutable because the interface method is const.
  std::optional<std::string> absolutePathForAppBundle(std::string_view identifier) const override {
    asked.emplace_back(identifier);
    return identifier == installed ? std::optional<std::string>("/Applications/LMR.app")
                                   : std::nullopt;
  }
  // Records the path instead of launching anything and always reports success.
  bool openFile(const std::string& path) const override {
    opened.push_back(path);
    return true;
  }
  // Defaults to the identifier the controller derives from the fixture's helper identifier; a test
  // that changes it makes every lookup miss.
  std::string installed = "com.northwick.lmr";
  mutable std::vector<std::string> asked;
  mutable std::vector<std::string> opened;
};

// Polls up to 1000 times at 10 ms, about ten seconds; a file that exists but is still empty counts
// as absent, so a script's output is seen only once something has been written.
bool eventuallyExists(const std::string& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && status.st_size > 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Builds a minimal XML Info.plist with only the identifier and executable keys; the executable
// name defaults to the one the script tests write under Contents/MacOS.
std::string infoPlist(const std::string& identifier, const std::string& executable = "LMR") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string><key>CFBundleExecutable</key><string>" + executable +
         "</string></dict></plist>";
}

class StatusBarControllerTest : public ::testing::Test {
protected:
  // Writing the Info.plist and icon before any test body runs means setup() finds both unless a
  // test points the bundle elsewhere.
  StatusBarControllerTest() {
    folder.writeFile("Helper.app/Contents/Info.plist", infoPlist("com.northwick.lmrMenuBarHelper"));
    folder.writeFile("Helper.app/Contents/Resources/status_bar_tray_icon.png", "png");
  }
  // Builds a fresh controller on each call over the same shared collaborators, so whatever it does
  // to the status bar or workspace is visible through the fixture's members afterwards.
  StatusBarController controller() {
    return StatusBarController({statusBar, workspace, bundle, propertyList});
  }

  test::TempDir folder;
  std::shared_ptr<platform::HeadlessStatusBar> statusBar =
      std::make_shared<platform::HeadlessStatusBar>();
  std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
  std::shared_ptr<test::FakeBundle> bundle =
      std::make_shared<test::FakeBundle>(URL::fileURL(folder.path("Helper.app"), true));
  std::shared_ptr<platform::LinuxPropertyList> propertyList =
      std::make_shared<platform::LinuxPropertyList>();
};

TEST_F(StatusBarControllerTest, SetupShowsOneTemplateIconWithItsOneEntry) {
  auto made = controller();
  made.setup();

  ASSERT_EQ(statusBar->items().size(), 1U);
  const auto& item = *statusBar->items().front();
  EXPECT_EQ(item.length(), 25.0);
  ASSERT_TRUE(item.image());
  EXPECT_EQ(item.image()->path(), folder.path("Helper.app/Contents/Resources/status_bar_tray_icon.png"));
  EXPECT_TRUE(item.imageIsTemplate());
  EXPECT_EQ(item.imageScaling(), platform::ImageScaling::proportionallyDown);
  ASSERT_EQ(item.menu().size(), 1U);
  EXPECT_EQ(item.menu().front().title, "Open Lumora Pro");
  EXPECT_EQ(item.menu().front().keyEquivalent, "");

  // Calling the entry's action directly stands in for a click: it looks up the derived main
  // identifier and opens the path the workspace returned for it.
  item.menu().front().action();
  EXPECT_EQ(workspace->asked, std::vector<std::string>{"com.northwick.lmr"});
  EXPECT_EQ(workspace->opened, std::vector<std::string>{"/Applications/LMR.app"});
}

TEST_F(StatusBarControllerTest, AMissingIconLeavesTheButtonPlainAndTheMenuInPlace) {
  // A folder with neither Info.plist nor icon removes both the image and the helper identifier at
  // once.
  bundle->setBundleURL(URL::fileURL(folder.path("Elsewhere.app"), true));
  auto made = controller();
  made.setup();

  const auto& item = *statusBar->items().front();
  EXPECT_FALSE(item.image());
  EXPECT_FALSE(item.imageIsTemplate());
  EXPECT_EQ(item.menu().size(), 1U);
  // No identifier of our own: the entry does nothing.
  item.menu().front().action();
  EXPECT_TRUE(workspace->asked.empty());
}

TEST_F(StatusBarControllerTest, NoApplicationWithTheDerivedIdentifierOpensNothing) {
  workspace->installed = "com.northwick.other";
  auto made = controller();
  // runApplication still asks for the derived identifier, but with no match it must not call
  // openFile.
  made.runApplication();
  EXPECT_EQ(workspace->asked, std::vector<std::string>{"com.northwick.lmr"});
  EXPECT_TRUE(workspace->opened.empty());
}

// Every occurrence of the suffix is removed, not only a trailing one, and matching is
// case-sensitive: the all-lowercase spelling stays whole, and an identifier made only of the
// suffix twice becomes empty.
TEST(StatusBarControllerIdentifierTest, EveryOccurrenceOfMenuBarHelperGoesInItsOwnCase) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"com.northwick.lmrMenuBarHelper", "com.northwick.lmr"},
      {"MenuBarHelper.lmrMenuBarHelper", ".lmr"},
      {"com.northwick.lmrmenubarhelper", "com.northwick.lmrmenubarhelper"},
      {"MenuBarHelperMenuBarHelper", ""},
  };
  for (const auto& [helper, main] : cases) {
    EXPECT_EQ(StatusBarController::mainApplicationIdentifier(helper), main) << helper;
  }
}

// Applications are found by the identifier in their Info.plist, in the user's folder first.
TEST(LinuxWorkspaceTest, FindsTheBundleByIdentifierAmongTheApplicationFolders) {
  test::TempDir folder;
  // The same identifier sits in both the user and the local folder, so the search order decides;
  // the user-domain folder is searched first and wins.
  folder.writeFile("Users/alice/Applications/LMR.app/Contents/Info.plist",
                   infoPlist("com.northwick.lmr"));
  folder.writeFile("Applications/LMR.app/Contents/Info.plist", infoPlist("com.northwick.lmr"));
  folder.writeFile("Applications/Other.app/Contents/Info.plist", infoPlist("com.northwick.other"));
  // A folder without the .app extension is not a bundle, even with a matching Info.plist, so its
  // identifier finds nothing.
  folder.writeFile("Applications/NotABundle/Contents/Info.plist", infoPlist("com.northwick.x"));
  const auto searchPaths = std::make_shared<test::FakeSearchPaths>();
  searchPaths->set(platform::SearchPathDirectory::allApplications, platform::userDomainMask,
                   {URL::fileURL(folder.path("Users/alice/Applications"), true)});
  searchPaths->set(platform::SearchPathDirectory::allApplications, platform::localDomainMask,
                   {URL::fileURL(folder.path("Applications"), true)});
  const platform::LinuxWorkspace workspace(searchPaths,
                                           std::make_shared<platform::LinuxPropertyList>());

  EXPECT_EQ(workspace.absolutePathForAppBundle("com.northwick.lmr"),
            folder.path("Users/alice/Applications/LMR.app"));
  EXPECT_EQ(workspace.absolutePathForAppBundle("com.northwick.other"),
            folder.path("Applications/Other.app"));
  EXPECT_EQ(workspace.absolutePathForAppBundle("com.northwick.x"), std::nullopt);
  // Identifier matching is case-sensitive.
  EXPECT_EQ(workspace.absolutePathForAppBundle("com.northwick.LMR"), std::nullopt);
}

// An application opens by its own executable only: a name that would leave the bundle does not
// start anything.
TEST(LinuxWorkspaceTest, OpensOnlyAnExecutableInsideTheBundle) {
  test::TempDir folder;
  // An executable name with parent references would resolve outside the bundle, so openFile
  // refuses it; a missing executable and a bundle with no Info.plist fail too.
  folder.writeFile("Escape.app/Contents/Info.plist", infoPlist("x", "../../../bin/true"));
  folder.writeFile("Missing.app/Contents/Info.plist", infoPlist("y", "Absent"));
  const platform::LinuxWorkspace workspace(std::make_shared<test::FakeSearchPaths>(),
                                           std::make_shared<platform::LinuxPropertyList>());
  EXPECT_FALSE(workspace.openFile(folder.path("Escape.app")));
  EXPECT_FALSE(workspace.openFile(folder.path("Missing.app")));
  EXPECT_FALSE(workspace.openFile(folder.path("Nothing.app")));

  folder.writeFile("LMR.app/Contents/Info.plist", infoPlist("com.northwick.lmr"));
  const std::string opened = folder.path("opened");
  // The script writes its own $0 to a file, proving the bundle's executable really ran; openFile
  // returns before the script finishes, hence the polling.
  folder.writeFile("LMR.app/Contents/MacOS/LMR", "#!/bin/sh\necho \"$0\" > '" + opened + "'\n");
  ASSERT_EQ(::chmod(folder.path("LMR.app/Contents/MacOS/LMR").c_str(), 0755), 0);
  EXPECT_TRUE(workspace.openFile(folder.path("LMR.app")));
  EXPECT_TRUE(eventuallyExists(opened));
}

// The helper's state while it runs: SIGPIPE ignored, the signals that end it blocked on every
// thread, its standard input and output whatever it was started with (here a pipe).
class HelperLikeState {
public:
  // Saves the prior SIGPIPE handler and the thread's signal mask so that the destructor can put
  // both back.
  HelperLikeState() {
    previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      sigaddset(&ending, signal);
    }
    pthread_sigmask(SIG_BLOCK, &ending, &previousMask_);
    // pipe_[0] is the read end and pipe_[1] the write end, while stdin is descriptor 0 and stdout
    // 1, so indexing by stream puts the read end on stdin and the write end on stdout. dup2 does
    // not carry O_CLOEXEC onto 0 and 1, so a launcher must replace them itself.
    EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO}) {
      // Each original stream is duplicated first, so it survives the dup2 and can be restored.
      saved_[stream] = ::dup(stream);
      EXPECT_EQ(::dup2(pipe_[stream], stream), stream);
    }
  }
  // Undoes the constructor in reverse order: streams first, then the mask, then the handler.
  ~HelperLikeState() {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO}) {
      ::dup2(saved_[stream], stream);
      ::close(saved_[stream]);
      ::close(pipe_[stream]);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    std::signal(SIGPIPE, previousPipe_);
  }
  // A copy would restore the saved state twice and close the same descriptors twice.
  HelperLikeState(const HelperLikeState&) = delete;
  HelperLikeState& operator=(const HelperLikeState&) = delete;

private:
  void (*previousPipe_)(int) = SIG_DFL;
  sigset_t previousMask_{};
  // -1 marks descriptors not yet opened.
  int pipe_[2] = {-1, -1};
  int saved_[2] = {-1, -1};
};

// The application opened from the menu must be stoppable like any program (Ctrl-C, SIGTERM) and
// hold none of the helper's streams: it starts as the daemon starts programs, in a session of
// its own.
TEST(LinuxWorkspaceTest, TheOpenedApplicationTakesNoneOfTheHelpersSignalsOrStreams) {
  test::TempDir folder;
  const std::string recorded = folder.path("recorded");
  folder.writeFile("LMR.app/Contents/Info.plist", infoPlist("com.northwick.lmr"));
  // The script records its blocked and ignored masks, where its stdin and stdout point, its
  // session id (field 6 of /proc stat) and its pid. It writes to a .part file and renames it at
  // the end, so the test never reads a half-written record.
  folder.writeFile("LMR.app/Contents/MacOS/LMR",
                   "#!/bin/sh\n"
                   "stdin=$(readlink /proc/$$/fd/0)\n"
                   "stdout=$(readlink /proc/$$/fd/1)\n"
                   "{\n"
                   // Builtins only while the status is read: dash blocks every signal around
                   // the vfork of a child, so a grep would see that momentary mask.
                   "  while IFS= read -r line; do\n"
                   "    case $line in SigBlk:*|SigIgn:*) echo \"$line\" ;; esac\n"
                   "  done < /proc/$$/status\n"
                   "  echo \"stdin: $stdin\"\n"
                   "  echo \"stdout: $stdout\"\n"
                   "  echo \"session: $(cut -d' ' -f6 /proc/$$/stat)\"\n"
                   "  echo \"pid: $$\"\n"
                   "} > '" + recorded + ".part' && mv '" + recorded + ".part' '" + recorded + "'\n");
  ASSERT_EQ(::chmod(folder.path("LMR.app/Contents/MacOS/LMR").c_str(), 0755), 0);
  const platform::LinuxWorkspace workspace(std::make_shared<test::FakeSearchPaths>(),
                                           std::make_shared<platform::LinuxPropertyList>());
  {
    // The helper-like state lasts only across openFile, so the child inherits it at launch while
    // the test's own state is back before the checks.
    const HelperLikeState helper;
    ASSERT_TRUE(workspace.openFile(folder.path("LMR.app")));
  }
  ASSERT_TRUE(test::eventually([&] { return ::access(recorded.c_str(), F_OK) == 0; },
                               test::programPatience));

  std::map<std::string, std::string> state;
  std::ifstream file(recorded);
  for (std::string line; std::getline(file, line);) {
    const auto colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    // Splits at the first colon and takes the value from the first non-blank after it, so "pid:
    // 123" gives key "pid" and value "123".
    state[line.substr(0, colon)] = line.substr(line.find_first_not_of(" \t", colon + 1));
  }
  // Only the classic signals (1 to 31) are ours to reset: the C library keeps 32 and 33 for
  // itself and refuses to change them, so a child keeps what the test's own parent set there.
  for (const char* mask : {"SigBlk", "SigIgn"}) {
    // /proc prints masks in hex; after masking, zero becomes the eight-zero text expected below,
    // and any other value is rendered in decimal, which can never equal that text, so a leftover
    // classic signal fails.
    const unsigned long long bits = std::stoull(state[mask], nullptr, 16) & 0x7fffffffULL;
    state[mask] = bits == 0 ? "00000000" : std::to_string(bits);
  }
  // A session equal to the script's own pid means it leads a new session; stdin and stdout on
  // /dev/null mean it kept none of the helper's pipe ends.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"SigBlk", "00000000"},  {"SigIgn", "00000000"},      {"stdin", "/dev/null"},
      {"stdout", "/dev/null"}, {"session", state["pid"]}};
  for (const auto& [what, value] : expected) {
    EXPECT_EQ(state[what], value) << what;
  }
}

} // namespace
} // namespace lmr::menubar
