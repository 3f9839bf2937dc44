/*
 * Tests that LinuxBundle finds a program's bundle folder, either "<name>.app" beside the program's
 * folder or under "share/LMR" of an install prefix, that LMR_BUNDLE_DIR takes precedence over
 * both, and that resources resolve only to files that exist. Each test starts with LMR_BUNDLE_DIR
 * unset, and tests that need an override set it in a nested scope.
 */
#include "platform/linux/LinuxBundle.h"

#include "platform/linux/LinuxPropertyList.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr::platform {
namespace {

using test::ScopedEnvironment;
using test::TempDir;

// The source tree's resources folder.
std::string sourceResources() {
  // Adjacent string literals join at compile time, so LMR_SOURCE_DIR must expand to a string
  // literal.
  return LMR_SOURCE_DIR "/resources";
}

class BundleTest : public ::testing::Test {
protected:
  TempDir dir;
  // Unsets LMR_BUNDLE_DIR for each test's lifetime so a value from the running shell cannot
  // redirect a lookup.
  ScopedEnvironment noOverride{"LMR_BUNDLE_DIR", std::nullopt};
};

TEST_F(BundleTest, FoundBesideTheProgramInTheBuildTree) {
  dir.makeDirectories("build/Prog.app/Contents/Resources");
  const LinuxBundle bundle("Prog", dir.path("build"));
  ASSERT_TRUE(bundle.bundleURL());
  // The URL names the ".app" folder itself, not its Contents folder.
  EXPECT_EQ(bundle.bundleURL()->path(), dir.path("build/Prog.app"));
  EXPECT_TRUE(bundle.bundleURL()->hasDirectoryPath());
}

TEST_F(BundleTest, FoundInTheInstallLayout) {
  dir.makeDirectories("prefix/bin");
  dir.makeDirectories("prefix/share/LMR/Prog.app/Contents/Resources");
  // The program folder is "prefix/bin", so the bundle is looked for in "../share/LMR".
  const LinuxBundle bundle("Prog", dir.path("prefix/bin"));
  ASSERT_TRUE(bundle.bundleURL());
  EXPECT_EQ(bundle.bundleURL()->path(), dir.path("prefix/share/LMR/Prog.app"));
}

TEST_F(BundleTest, AFolderWithoutContentsIsNoBundle) {
  dir.makeDirectories("build/Prog.app");
  // A ".app" folder without Contents is rejected, and so is an empty name.
  EXPECT_FALSE(LinuxBundle("Prog", dir.path("build")).bundleURL());
  EXPECT_FALSE(LinuxBundle("", dir.path("build")).bundleURL());
}

TEST_F(BundleTest, TheEnvironmentOverridesEveryOtherPlace) {
  dir.makeDirectories("build/Prog.app/Contents");
  // Under the override the bundle is "<override>/<name>", with no ".app" suffix.
  dir.makeDirectories("override/Prog/Contents");
  // Built before the overrides, so bundleURL must read the environment on each call.
  const LinuxBundle bundle("Prog", dir.path("build"));
  {
    ScopedEnvironment override("LMR_BUNDLE_DIR", dir.path("override"));
    ASSERT_TRUE(bundle.bundleURL());
    EXPECT_EQ(bundle.bundleURL()->path(), dir.path("override/Prog"));
  }
  {
    ScopedEnvironment override("LMR_BUNDLE_DIR", dir.path("nothingHere"));
    // An override pointing where no bundle exists finds nothing, even though "build/Prog.app" is
    // present.
    EXPECT_FALSE(bundle.bundleURL());
  }
}

TEST_F(BundleTest, ResourcesAreFoundOnlyWhenPresent) {
  dir.writeFile("build/Prog.app/Contents/Resources/table.plist", "x");
  dir.writeFile("build/Prog.app/Contents/Resources/README", "x");
  const LinuxBundle bundle("Prog", dir.path("build"));
  const auto table = bundle.urlForResource("table", "plist");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->path(), dir.path("build/Prog.app/Contents/Resources/table.plist"));
  // An empty extension names a file that has no suffix.
  EXPECT_TRUE(bundle.urlForResource("README", ""));
  EXPECT_FALSE(bundle.urlForResource("missing", "plist"));
  EXPECT_FALSE(bundle.urlForResource("", "plist"));
  EXPECT_FALSE(LinuxBundle("Other", dir.path("build")).urlForResource("table", "plist"));
}

// The daemon ships a table from each file kind to the extensions of that kind.
TEST_F(BundleTest, TheDaemonShipsAnExtensionTable) {
  ScopedEnvironment override("LMR_BUNDLE_DIR", sourceResources());
  // The program folder does not exist, so only the override can locate the bundle.
  const LinuxBundle bundle("LMRd", "/nonexistent");
  const auto resource = bundle.urlForResource("filesExtensions", "plist");
  ASSERT_TRUE(resource) << sourceResources();
  const auto table = LinuxPropertyList().read(*resource);
  ASSERT_TRUE(table) << describe(table.error());
  ASSERT_TRUE(table->is_object());
  for (const char* kind : {"Tracks", "Movies", "Photos", "Documents", "Archives"}) {
    ASSERT_TRUE(table->contains(kind)) << kind;
    const nlohmann::json& extensions = (*table)[kind];
    ASSERT_TRUE(extensions.is_array()) << kind;
    EXPECT_FALSE(extensions.empty()) << kind;
    for (const nlohmann::json& extension : extensions) {
      ASSERT_TRUE(extension.is_string()) << kind;
      // Extensions are stored without a leading dot.
      EXPECT_EQ(extension.get<std::string>().find('.'), std::string::npos) << extension;
    }
  }
  EXPECT_EQ(table->size(), 5u);
}

} // namespace
} // namespace lmr::platform
