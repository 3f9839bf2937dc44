/*
 * Checks how model resource files are found by uuid under a resources folder: every file or
 * folder, searched through nested folders, whose whole name equals one of the given uuids is
 * returned by its full path. Each test builds a tree under "res" in a fresh temporary folder and
 * calls modelResourceFiles through the fixture's find helper.
 */
#include "photos/ModelResourceFiles.h"

#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lmr::photos {
namespace {

using testing::IsEmpty;
using testing::UnorderedElementsAre;

class ModelResourceFilesTest : public testing::Test {
protected:
  std::vector<std::string> find(const std::vector<std::optional<std::string>>& uuids) const {
    return modelResourceFiles(root_.path("res"), uuids);
  }
  test::TempDir root_;
};

TEST_F(ModelResourceFilesTest, AnEmptyOrMissingUuidMatchesNothing) {
  root_.writeFile("res/a/anything", "x");
  root_.writeFile("res/b", "x");
  // An empty string and a missing uuid both match nothing, even though files exist.
  EXPECT_THAT(find({std::string(), std::nullopt}), IsEmpty());
}

TEST_F(ModelResourceFilesTest, AUuidMatchesWholeNamesOnly) {
  root_.writeFile("res/1/R1", "x");
  root_.writeFile("res/1/xR1", "x");
  root_.writeFile("res/1/R1x", "x");
  // A folder named after the uuid is returned as well as a file, while names that merely contain
  // R1 are not.
  root_.makeDirectories("res/R1");
  EXPECT_THAT(find({std::string("R1")}),
              UnorderedElementsAre(root_.path("res/1/R1"), root_.path("res/R1")));
  // A uuid that holds a "/" would match across folders: it names nothing.
  EXPECT_THAT(find({std::string("1/R1")}), IsEmpty());
}

TEST_F(ModelResourceFilesTest, HiddenItemsAndPackageContentsAreLeftOutAndLinksNotFollowed) {
  root_.writeFile("res/.hidden/R1", "x");
  root_.writeFile("res/.R1", "x");
  root_.writeFile("res/Tool.app/R1", "x");
  root_.writeFile("outside/R1", "x");
  root_.makeSymlink(root_.path("outside"), "res/link");
  // Folders whose names start with a dot and the .app folder are not searched, and a hidden name
  // is not returned even when asked for by that name.
  EXPECT_THAT(find({std::string("R1"), std::string(".R1")}), IsEmpty());
  // The link is returned under its own name, but the R1 in the folder it points to is never
  // reached.
  EXPECT_THAT(find({std::string("link")}), UnorderedElementsAre(root_.path("res/link")));
}

TEST_F(ModelResourceFilesTest, AMissingFolderYieldsNothing) {
  // With no res folder at all the result is simply an empty list.
  EXPECT_THAT(find({std::string("R1")}), IsEmpty());
}

} // namespace
} // namespace lmr::photos
