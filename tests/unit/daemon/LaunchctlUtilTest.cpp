/*
 * Tests the launchctl wrapper and its file helpers against a sandboxed root. Job files are copied
 * into the system-wide daemons folder, given to root, and only then loaded with launchctl. Slaying
 * unloads a job and then deletes its file, and every refusal logs a reason without starting
 * launchctl. recordingProgram stands in for a command, and runs() lists the command lines it
 * recorded, so each test checks both the files left behind and the commands made. Some tests swap
 * the platform's file system, accounts or program paths to force one step to fail.
 */
#include "daemon/LaunchctlUtil.h"
#include "daemon/FileManager.h"
#include "daemon/Process.h"

#include "StartupServicesFixture.h"
#include "support/FakeAccounts.h"
#include "support/FakeFileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lmr {
namespace {

using test::StartupServicesTest;

// Only an exact lowercase ".plist" suffix counts: "LaunchLMRplist" has no dot and is kept as it
// is, "job.PLIST" differs in case and gains a suffix, and an empty name becomes ".plist" alone.
TEST(FileManagerTest, AddPlistExtensionIfNeeded) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"LaunchLMR", "LaunchLMR.plist"},     {"LaunchLMR.plist", "LaunchLMR.plist"},
      {"LaunchLMRplist", "LaunchLMRplist"}, {"", ".plist"},
      {"job.PLIST", "job.PLIST.plist"},
  };
  for (const auto& each : cases) {
    // Streaming the name labels whichever case fails.
    EXPECT_EQ(FileManager::addPlistExtensionIfNeeded(each.name), each.expected) << each.name;
  }
}

class LaunchctlUtilTest : public StartupServicesTest {
protected:
  std::string daemons(const std::string& name = {}) const {
    // With no name this is the folder itself; daemons("job.plist") gives the sandbox's
    // Library/LaunchDaemons/job.plist.
    return root_.path("Library/LaunchDaemons") + (name.empty() ? "" : "/" + name);
  }
  // A job file as the daemon's bundle ships it: only its owner may change it.
  URL jobSource(const std::string& name, const std::string& content = "<plist/>") const {
    root_.writeFile("bundle/" + name, content);
    // The mode is set after writing, so the source is 0644 whatever the umask left; tests that
    // need another mode change it afterwards.
    chmod(root_.path("bundle/" + name).c_str(), 0644);
    return root_.fileURL("bundle/" + name);
  }
};

TEST_F(LaunchctlUtilTest, TheFolderIsTheLocalLibrarysLaunchDaemons) {
  // The folder is found below the sandbox root, not the host's.
  EXPECT_EQ(LaunchctlUtil::systemWideDaemonsDirectory().path(), daemons());
}

TEST_F(LaunchctlUtilTest, UnregisteringAMissingJobLogsItsNameAndURLAndStartsNothing) {
  // No job file was written, so the job is missing.
  LaunchctlUtil::unregisterSystemWideDaemon("LaunchLMR");
  // The message form writes the text as a quoted literal, its apostrophe escaped.
  EXPECT_TRUE(log().contains(R"("Configuration file LaunchLMR doesn\'t exist in search location )"
                             "file://" +
                             daemons("LaunchLMR.plist") + "\""));
  EXPECT_TRUE(runs().empty());
}

TEST_F(LaunchctlUtilTest, SlayingUnloadsTheJobWhileItsFileIsThereAndThenDeletesIt) {
  root_.writeFile("Library/LaunchDaemons/LaunchLMR.plist", "<plist/>");
  // $1 is "unload" and $2 the job path, so "file present" is recorded only if the file still
  // exists while launchctl runs.
  recordingProgram("launchctl",
                   "[ -e \"$2\" ] && echo 'file present' >> '" + root_.path("runs.log") + "'\n");
  LaunchctlUtil::slaySystemWideDaemon("LaunchLMR");
  // The order proves the unload ran before the deletion.
  EXPECT_EQ(runs(), (std::vector<std::string>{"launchctl unload " + daemons("LaunchLMR.plist"),
                                              "file present"}));
  EXPECT_FALSE(root_.exists("Library/LaunchDaemons/LaunchLMR.plist"));
}

TEST_F(LaunchctlUtilTest, AddingInstallsARootOwnedCopyAndLoadsTheCopy) {
  // The source is owner-writable only, so it passes the check that
  // ASourceOthersMayChangeOrALinkIsNotInstalled refuses.
  const URL source = jobSource("job.plist", "<plist>job</plist>");
  LaunchctlUtil::addSystemWideDaemon(source);
  EXPECT_EQ(contentOf(daemons("job.plist")), "<plist>job</plist>");
  EXPECT_EQ(modeOf(daemons("job.plist")), 0644U);
  struct stat status {};
  // lstat inspects the destination itself, so a link there would not report its target's owner.
  ASSERT_EQ(lstat(daemons("job.plist").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0U);
  EXPECT_EQ(runs(), std::vector<std::string>{"launchctl load " + daemons("job.plist")});
  // The log names both the source and the installed path.
  EXPECT_TRUE(log().contains("\"path: " + source.path() + "\""));
  EXPECT_TRUE(log().contains("\"url: " + daemons("job.plist") + "\""));
}

TEST_F(LaunchctlUtilTest, RegisteringOntoAnExistingFileFailsAndLoadsNothing) {
  // A file already at the destination is neither overwritten nor loaded, and the reason carries
  // its path and "File exists".
  root_.writeFile("Library/LaunchDaemons/job.plist", "installed");
  LaunchctlUtil::addSystemWideDaemon(jobSource("job.plist", "newer"));
  EXPECT_EQ(contentOf(daemons("job.plist")), "installed");
  EXPECT_TRUE(log().contains("\"System-wide daemon registration failed. Reason: " +
                             daemons("job.plist") + ": File exists\""));
  EXPECT_TRUE(runs().empty());
}

// A fresh disk, or Linux's "/", has no LaunchDaemons folder: the daemon makes it, root's and
// 0755, but never through a link another user could have put in its place.
TEST_F(LaunchctlUtilTest, AMissingFolderIsMadeButNeverThroughALink) {
  // prepare changes the sandbox before registering; installed says whether
  // registerSystemWideDaemon must give a value.
  const struct {
    const char* name;
    std::function<void(const test::SandboxRoot&)> prepare;
    bool installed;
  } cases[] = {
      {"no LaunchDaemons folder",
       [](const test::SandboxRoot& root) {
         std::filesystem::remove_all(root.path("Library/LaunchDaemons"));
       },
       true},
      {"another user's link in place of the folder",
       [](const test::SandboxRoot& root) {
         std::filesystem::remove_all(root.path("Library/LaunchDaemons"));
         root.makeDirectories("elsewhere");
         root.makeSymlink(root.path("elsewhere"), "Library/LaunchDaemons");
         // lchown gives the link itself, not its target, to uid 12345, so the folder's place is
         // held by another user's link.
         ASSERT_EQ(lchown(root.path("Library/LaunchDaemons").c_str(), 12345, 12345), 0);
       },
       false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    each.prepare(root_);
    const auto installed = LaunchctlUtil::registerSystemWideDaemon(jobSource("job.plist"));
    EXPECT_EQ(installed.has_value(), each.installed);
    if (each.installed) {
      struct stat status {};
      ASSERT_EQ(lstat(daemons().c_str(), &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      // The 07777 mask keeps the permission and special bits and drops the type bits before
      // comparing with 0755.
      EXPECT_EQ(status.st_mode & 07777, 0755U);
      EXPECT_EQ(status.st_uid, 0U);
      EXPECT_EQ(contentOf(daemons("job.plist")), "<plist/>");
    } else {
      // Nothing may be written through the link into elsewhere.
      EXPECT_FALSE(root_.exists("elsewhere/job.plist"));
      EXPECT_TRUE(
          log().contains("\"System-wide daemon registration failed. Reason: " + daemons() + ": "));
    }
    // Both cases end by restoring an empty real folder, so the next case starts from the same
    // state.
    std::filesystem::remove_all(root_.path("Library/LaunchDaemons"));
    root_.makeDirectories("Library/LaunchDaemons");
  }
}

TEST_F(LaunchctlUtilTest, ALinkInPlaceOfTheDestinationIsNeitherFollowedNorReplaced) {
  root_.writeFile("elsewhere/target", "untouched");
  // The destination name is a link to a file outside the folder: registration must fail without
  // writing through it.
  root_.makeSymlink(root_.path("elsewhere/target"), "Library/LaunchDaemons/job.plist");
  EXPECT_FALSE(LaunchctlUtil::registerSystemWideDaemon(jobSource("job.plist")).has_value());
  EXPECT_EQ(contentOf(root_.path("elsewhere/target")), "untouched");
}

TEST_F(LaunchctlUtilTest, RegisteringFromNoLocationLogsAndGivesNothing) {
  // With no location there is no path to copy, and the log says so.
  EXPECT_FALSE(LaunchctlUtil::registerSystemWideDaemon(std::nullopt).has_value());
  EXPECT_TRUE(log().contains(
      "\"System-wide daemon registration failed. Configuration file path not retrieved\""));
}

TEST_F(LaunchctlUtilTest, ASourceOthersMayChangeOrALinkIsNotInstalled) {
  const URL writable = jobSource("writable.plist");
  // Group-writable at 0664, so others may change it.
  chmod(writable.path().c_str(), 0664);
  // The link points at a valid 0644 source and is still refused because the source is a link.
  root_.makeSymlink(jobSource("real.plist").path(), "bundle/link.plist");
  for (const URL& source : {writable, root_.fileURL("bundle/link.plist")}) {
    LaunchctlUtil::addSystemWideDaemon(source);
    EXPECT_FALSE(root_.exists("Library/LaunchDaemons/" + source.lastPathComponent()))
        << source.path();
  }
  // One failure line for each refused source, 2 in all.
  EXPECT_EQ(log().count("System-wide daemon registration failed. Reason: "), 2U);
  EXPECT_TRUE(runs().empty());
}

// A copy that stayed behind would count as installed at every later start and never be loaded.
TEST_F(LaunchctlUtilTest, ACopyThatCannotBeGivenToRootIsRemovedAgain) {
  auto fileSystem = std::make_shared<test::FakeFileSystem>();
  fileSystem->failSetOwner(daemons("job.plist"));
  // The fake becomes the platform's file system, so the owner change on the copy fails with
  // "Permission denied".
  platform::Platform::current().fileSystem = fileSystem;
  LaunchctlUtil::addSystemWideDaemon(jobSource("job.plist"));
  EXPECT_FALSE(root_.exists("Library/LaunchDaemons/job.plist"));
  EXPECT_TRUE(log().contains("System-wide daemon registration failed. Reason: Permission denied"));
  EXPECT_TRUE(runs().empty());
}

TEST_F(LaunchctlUtilTest, WithoutARootAccountTheCopyIsRemovedAgain) {
  // FakeAccounts with no users has no root account to own the copy.
  platform_.setAccounts(std::make_shared<test::FakeAccounts>());
  LaunchctlUtil::addSystemWideDaemon(jobSource("job.plist"));
  EXPECT_FALSE(root_.exists("Library/LaunchDaemons/job.plist"));
  EXPECT_TRUE(runs().empty());
}

TEST_F(LaunchctlUtilTest, AProgramThatCannotStartIsLoggedAndChangesNothing) {
  // launchctl now points at a path that does not exist, so starting it fails with the system's
  // error text.
  BashCommandPrograms::setCurrent({{root_.path("missing/launchctl")}, {}, {}});
  root_.writeFile("Library/LaunchDaemons/LaunchLMR.plist");
  LaunchctlUtil::slaySystemWideDaemon("LaunchLMR");
  EXPECT_TRUE(log().contains(root_.path("missing/launchctl") +
                             " could not be started: No such file or directory"));
  // The job file is deleted even though the unload could not start.
  EXPECT_FALSE(root_.exists("Library/LaunchDaemons/LaunchLMR.plist"));
}

TEST_F(StartupServicesTest, ExecuteGivesBothOutputsOrNoneForAQuietProgram) {
  recordingProgram("bash", "echo out; echo err >&2\n");
  recordingProgram("killAll");
  // The run record goes to the log file, so the quiet program writes nothing on its streams.
  const ProcessExecution quiet = Process::execute(BashCommand::killAll, std::nullopt);
  EXPECT_EQ(quiet.output, std::nullopt);
  EXPECT_EQ(quiet.errorDescription, std::nullopt);
  const ProcessExecution talking =
      Process::execute(BashCommand::custom, std::vector<std::string>{"a b", "$HOME;"});
  EXPECT_EQ(talking.output, "out\n");
  EXPECT_EQ(talking.errorDescription, "err\n");
  // Each argument arrives as it was given: no shell splits or expands it.
  EXPECT_EQ(runs(), (std::vector<std::string>{"killAll ", "bash a b $HOME;"}));
}

// A program that fills both pipes before it ends would wait for ever on a reader that reads only
// after the end.
TEST_F(StartupServicesTest, ExecuteReadsBothOutputsWhileTheProgramRuns) {
  const std::string line = "a line that is longer than most of the lines a program writes";
  // 3000 lines on each stream is far more than a pipe usually buffers, so the program stalls
  // unless both are read while it runs.
  recordingProgram("bash", "i=0\nwhile [ $i -lt 3000 ]; do\n  echo '" + line + "'\n  echo '" +
                               line + "' >&2\n  i=$((i+1))\ndone\n");
  const ProcessExecution both = Process::execute(BashCommand::custom, std::nullopt);
  ASSERT_TRUE(both.output.has_value());
  ASSERT_TRUE(both.errorDescription.has_value());
  // Each echo adds a newline, hence 3000 times the line's size plus one.
  EXPECT_EQ(both.output->size(), 3000 * (line.size() + 1));
  EXPECT_EQ(both.errorDescription->size(), 3000 * (line.size() + 1));
}

TEST_F(StartupServicesTest, ExecuteGivesNoneForOutputThatIsNotUTF8) {
  // The bytes 0xFF 0xFE can never occur in UTF-8, so the output is dropped.
  recordingProgram("bash", "printf '\\377\\376'\n");
  EXPECT_EQ(Process::execute(BashCommand::custom, std::nullopt).output, std::nullopt);
}

} // namespace
} // namespace lmr
