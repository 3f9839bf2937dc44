#include "platform/linux/LinuxProcesses.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace lmr {
namespace {

constexpr const char* kSystemdAnalyze = "/usr/bin/systemd-analyze";

// The daemon's systemd unit as the build makes it from resources/LMRd/LMRd.service.in.
std::string configuredUnit() {
  std::ifstream file(std::string(LMR_SOURCE_DIR) + "/resources/LMRd/LMRd.service.in");
  std::stringstream content;
  content << file.rdbuf();
  std::string unit = content.str();
  const std::string placeholder = "@LMR_PROGRAM_PATH@";
  if (const auto at = unit.find(placeholder); at != std::string::npos) {
    unit.replace(at, placeholder.size(), "/usr/bin/LMRd");
  }
  return unit;
}

// The unit runs the daemon with the hardening its work allows: systemd rates its exposure at
// most 3.0 of 10 (without any, 9.6 "UNSAFE").
TEST(SystemdUnitTest, TheDaemonsUnitIsHardened) {
  if (::access(kSystemdAnalyze, X_OK) != 0) {
    GTEST_SKIP() << kSystemdAnalyze << " is not installed";
  }
  const test::TempDir folder;
  folder.writeFile("LMRd.service", configuredUnit());
  const auto rated = platform::LinuxProcesses().execute(
      {kSystemdAnalyze, "security", "--offline=true", "--no-pager", "--threshold=30",
       folder.path("LMRd.service")});
  ASSERT_TRUE(rated.has_value()) << rated.error().message();
  EXPECT_EQ(rated->exitStatus, 0) << rated->standardOutput << rated->standardError;
}

} // namespace
} // namespace lmr
