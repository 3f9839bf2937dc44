#include "daemon/StartupServices.h"
#include "daemon/ApplicationIntegrityManager.h"

#include "StartupServicesFixture.h"
#include "support/FakeBundle.h"
#include "support/FakeFileWatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lmr {
namespace {

using test::StartupServicesTest;

TEST_F(StartupServicesTest, TheWatchIsHeldForTheProcessAndAFailedUpdaterStopsNothing) {
  auto watcher = std::make_shared<test::FakeFileWatcher>();
  platform::Platform::current().fileWatcher = watcher;
  // A bundle without the updater's job file: its installation fails.
  platform::Platform::current().bundle =
      std::make_shared<test::FakeBundle>(root_.folderURL("LMRd.app"));

  startServices();
  EXPECT_EQ(log().count("\"Updater configuration plist file has not been retrieved.\""), 1U);
  ASSERT_NE(applicationWatchHolder(), nullptr);
  // The closure that made the watch is over; the holder keeps it watching.
  ASSERT_EQ(watcher->activeWatches(), 1U);
  EXPECT_EQ(watcher->watchedItems().front().path(), root_.path("Applications/LMR.app"));
  applicationWatchHolder().reset();
  EXPECT_EQ(watcher->activeWatches(), 0U);
}

} // namespace
} // namespace lmr
