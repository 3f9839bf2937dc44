/*
 * Tests the Application model in four areas: reading a bundle's Info.plist for identifier and
 * icon, taking name, size, dates and counts from metadata with a directory walk as fallback,
 * identity and hashing, and purging the bundle with its leftover files. The ModelsTest fixture
 * supplies a temporary root (root_), log capture, and fake metadata, property-list and file-system
 * services. Each test writes a bundle under Applications/Foo.app, constructs an Application from
 * its URL and checks what the constructor filled in. Property lists are written with libplist in
 * XML or binary form, so both input forms are exercised.
 */
#include "models/Application.h"

#include "ModelsTestFixture.h"
#include "models/Language.h"
#include "models/SharedSet.h"
#include "support/NestedXmlList.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <string>
#include <unordered_set>

namespace lmr {
namespace {

using nlohmann::json;

// Selects which libplist writer produces the Info.plist; the icon cases run under both.
enum class PlistFormat { xml, binary };

void PrintTo(PlistFormat format, std::ostream* out) {
  *out << (format == PlistFormat::xml ? "XML" : "binary");
}

// A property list with the string, integer and boolean values of a JSON object, written by
// libplist in the given format.
std::string propertyList(const json& dictionary, PlistFormat format) {
  // Strings and booleans get their own node types and anything else is read as an unsigned
  // integer, so only strings, booleans and whole numbers belong in the dictionary.
  plist_t root = plist_new_dict();
  for (const auto& [key, value] : dictionary.items()) {
    plist_t node = nullptr;
    if (value.is_string()) {
      node = plist_new_string(value.get<std::string>().c_str());
    } else if (value.is_boolean()) {
      node = plist_new_bool(value.get<bool>() ? 1 : 0);
    } else {
      node = plist_new_uint(value.get<std::uint64_t>());
    }
    // plist_dict_set_item takes ownership of the node, so only the root is freed at the end.
    plist_dict_set_item(root, key.c_str(), node);
  }
  char* bytes = nullptr;
  std::uint32_t length = 0;
  std::string result;
  // Each writer allocates its output, which is copied into result and then released by the
  // matching free function.
  if (format == PlistFormat::xml) {
    plist_to_xml(root, &bytes, &length);
    result.assign(bytes, length);
    plist_to_xml_free(bytes);
  } else {
    plist_to_bin(root, &bytes, &length);
    result.assign(bytes, length);
    plist_to_bin_free(bytes);
  }
  // Freeing the root frees every node set into it.
  plist_free(root);
  return result;
}

class ApplicationTest : public test::ModelsTest {
protected:
  // Relative to the fixture's root; fileURL and root_.path resolve it there.
  static constexpr const char* bundle = "Applications/Foo.app";

  URL bundleURL() const { return fileURL(bundle, true); }
  std::string inBundle(const std::string& relative) const {
    return std::string(bundle) + "/" + relative;
  }
  // The executable is always 300 bytes, which is where the 300 in the size expectations comes
  // from; the Info.plist's size depends on its format, hence infoPlistSize().
  void makeBundle(const json& infoPlist, PlistFormat format = PlistFormat::xml) const {
    root_.writeFile(inBundle("Contents/MacOS/Foo"), std::string(300, 'x'));
    root_.writeFile(inBundle("Contents/Info.plist"), propertyList(infoPlist, format));
  }
  std::uint64_t infoPlistSize() const {
    return std::filesystem::file_size(root_.path(inBundle("Contents/Info.plist")));
  }
};

// One row of the icon table: the key's value, the files written under Contents/Resources, and the
// expected result.
struct IconCase {
  const char* what;
  json iconFile; // null: no "CFBundleIconFile" key
  std::vector<std::string> resources;
  const char* expected; // relative to the resources folder; "" for no icon
};

void PrintTo(const IconCase& value, std::ostream* out) {
  *out << value.what;
}

class ApplicationIcon : public ApplicationTest,
                        public testing::WithParamInterface<std::tuple<IconCase, PlistFormat>> {};

// The icon must be found only inside Contents/Resources, as an exact name first and otherwise that
// name plus .icns. There is no icon for a non-string key, a path that leaves or re-enters through
// "..", an absolute path or an empty name. outside.icns exists at the root so that any escape
// would find a file if it were allowed.
TEST_P(ApplicationIcon, IsFoundInsideTheBundleOnly) {
  const auto& [iconCase, format] = GetParam();
  json info = {{"CFBundleIdentifier", "com.test.foo"}};
  if (!iconCase.iconFile.is_null()) {
    info["CFBundleIconFile"] = iconCase.iconFile;
  }
  makeBundle(info, format);
  for (const auto& resource : iconCase.resources) {
    root_.writeFile(inBundle("Contents/Resources/" + resource), "icon");
  }
  root_.writeFile("outside.icns", "not the bundle's");

  const Application application(bundleURL());

  // An empty expected name stands for an empty icon string.
  const std::string expected =
      *iconCase.expected ? bundleURL().path() + "/Contents/Resources/" + iconCase.expected : "";
  EXPECT_EQ(application.icon, expected);
  EXPECT_EQ(application.bundleId, "com.test.foo");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationIcon,
    testing::Combine(
        testing::Values(
            IconCase{"name without extension", "AppIcon", {"AppIcon.icns"}, "AppIcon.icns"},
            IconCase{"name with extension", "AppIcon.icns", {"AppIcon.icns"}, "AppIcon.icns"},
            IconCase{"exact name wins", "AppIcon", {"AppIcon", "AppIcon.icns"}, "AppIcon"},
            IconCase{
                "in a sub-folder", "Icons/AppIcon", {"Icons/AppIcon.icns"}, "Icons/AppIcon.icns"},
            IconCase{"no icon file present", "AppIcon", {}, ""},
            IconCase{"no icon key", nullptr, {"AppIcon.icns"}, ""},
            IconCase{"icon key not a text", 12, {"12.icns"}, ""},
            IconCase{"climbs out of the bundle", "../../../../outside.icns", {}, ""},
            IconCase{"climbs out without extension", "../../../../outside", {}, ""},
            IconCase{"climbs out and back in", "../Resources/AppIcon.icns", {"AppIcon.icns"}, ""},
            IconCase{"absolute path", "/etc/hostname", {}, ""}, IconCase{"empty name", "", {}, ""}),
        testing::Values(PlistFormat::xml, PlistFormat::binary)),
    [](const testing::TestParamInfo<std::tuple<IconCase, PlistFormat>>& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_' and the format is appended: "name without extension" in XML becomes
      // name_without_extension_xml.
      std::string name = std::get<0>(info.param).what;
      for (char& each : name) {
        each = std::isalnum(static_cast<unsigned char>(each)) ? each : '_';
      }
      return name + (std::get<1>(info.param) == PlistFormat::xml ? "_xml" : "_binary");
    });

// First, the whole Resources folder is a link to a folder outside the bundle; then Resources is
// real but the icon itself is a link to a file beside it. Both give no icon, so a link is refused
// even when it stays inside.
TEST_F(ApplicationTest, IconReachedThroughALinkIsNoIcon) {
  makeBundle({{"CFBundleIconFile", "AppIcon"}});
  root_.writeFile("elsewhere/AppIcon.icns", "icon");
  root_.makeSymlink(root_.path("elsewhere"), inBundle("Contents/Resources"));
  EXPECT_EQ(Application(bundleURL()).icon, "");

  // Removes the link itself, not its target, before a real Resources folder is written.
  std::filesystem::remove(root_.path(inBundle("Contents/Resources")));
  root_.writeFile(inBundle("Contents/Resources/Real.icns"), "icon");
  root_.makeSymlink("Real.icns", inBundle("Contents/Resources/AppIcon.icns"));
  EXPECT_EQ(Application(bundleURL()).icon, "");
}

// An icon file exists, yet with no Info.plist, or with one the reader fails on, both icon and
// identifier stay empty.
TEST_F(ApplicationTest, MissingOrUnreadableInfoPlistGivesNoIconAndNoIdentifier) {
  root_.writeFile(inBundle("Contents/Resources/AppIcon.icns"), "icon");
  const Application withoutPlist(bundleURL());
  EXPECT_EQ(withoutPlist.icon, "");
  EXPECT_EQ(withoutPlist.bundleId, "");

  makeBundle({{"CFBundleIconFile", "AppIcon"}, {"CFBundleIdentifier", "com.test.foo"}});
  propertyList_->fail(root_.path(inBundle("Contents/Info.plist")));
  const Application unreadable(bundleURL());
  EXPECT_EQ(unreadable.icon, "");
  EXPECT_EQ(unreadable.bundleId, "");
}

// A user's Info.plist that is not a sound property list is no identifier, and the log says so;
// a bundle without one is common and logs nothing.
TEST_F(ApplicationTest, AMalformedInfoPlistIsLoggedAndGivesNoIdentifier) {
  // The log is captured before any Info.plist exists, and the exact count below also proves that
  // the first construction, with no Info.plist, logged nothing.
  const auto log = captureLog();
  const Application withoutPlist(bundleURL());
  // A binary header followed by junk, and XML nested 300000 levels deep; each must log exactly
  // once.
  const std::string malformed[] = {"bplist00 not a list", test::nestedXmlList(300'000)};
  for (const std::string& contents : malformed) {
    root_.writeFile(inBundle("Contents/Info.plist"), contents);
    EXPECT_EQ(Application(bundleURL()).bundleId, "");
  }
  EXPECT_EQ(log->count("Info.plist of " + root_.path(bundle) + " not read: not a property list"),
            std::size(malformed));
}

// An Info.plist libplist would spend seconds on (its reader is quadratic in the references of
// a text and in the keys of a dictionary, and slow per element) is refused before it reaches the
// library and logged; a real-sized one, references and a hundred keys included, is still read.
TEST_F(ApplicationTest, AnInfoPlistTooCostlyToReadIsLoggedAndARealSizedOneIsRead) {
  const auto log = captureLog();
  // Builds an XML plist with `count` copies of `each` between `open` and `close`, putting each
  // copy's index in place of its first '#' so that dictionary keys differ: "<key>k#</key>" gives
  // k0, k1 and so on.
  const auto list = [](int count, const std::string& each, const std::string& open,
                       const std::string& close) {
    std::string bytes = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">" + open;
    for (int index = 0; index < count; ++index) {
      std::string piece = each;
      if (const auto at = piece.find('#'); at != std::string::npos) {
        piece.replace(at, 1, std::to_string(index));
      }
      bytes += piece;
    }
    return bytes + close + "</plist>\n";
  };
  // Five costly shapes: many named references in one string, many numeric references, many
  // dictionary keys, a long array, and many CDATA sections in one string.
  const std::string costly[] = {
      list(400'000, "&amp;", "<dict><key>CFBundleName</key><string>", "</string></dict>"),
      list(400'000, "&#38;", "<dict><key>CFBundleName</key><string>", "</string></dict>"),
      list(20'000, "<key>k#</key><true/>", "<dict>", "</dict>"),
      list(100'000, "<true/>", "<array>", "</array>"),
      list(100'000, "a<![CDATA[b]]>", "<string>", "</string>"),
  };
  for (const std::string& contents : costly) {
    root_.writeFile(inBundle("Contents/Info.plist"), contents);
    EXPECT_EQ(Application(bundleURL()).bundleId, "");
  }
  EXPECT_EQ(log->count("Info.plist of " + root_.path(bundle) + " not read: not a property list"),
            std::size(costly));

  // A hundred keys, each with both kinds of reference, plus the identifier key must still be read,
  // so the limits sit above real-sized files.
  root_.writeFile(inBundle("Contents/Info.plist"),
                  list(100, "<key>Key#</key><string>Tom &amp; Jerry &#169; 2024</string>",
                       "<dict><key>CFBundleIdentifier</key><string>com.test.foo</string>",
                       "</dict>"));
  EXPECT_EQ(Application(bundleURL()).bundleId, "com.test.foo");
}

// Identifier and icon both come from a single read of the Info.plist.
TEST_F(ApplicationTest, ReadsTheInfoPlistOnce) {
  makeBundle({{"CFBundleIconFile", "AppIcon"}, {"CFBundleIdentifier", "com.test.foo"}});
  const Application application(bundleURL());
  EXPECT_EQ(propertyList_->readCount(root_.path(inBundle("Contents/Info.plist"))), 1);
}

// Metadata with no item for the bundle leaves name and icon nullopt and the identifier empty. The
// size comes from walking the bundle: 300 executable bytes, 50 icon bytes and the Info.plist.
TEST_F(ApplicationTest, BundleUnknownToTheMetadataIsSizedByWalking) {
  makeBundle({{"CFBundleIconFile", "AppIcon"}, {"CFBundleIdentifier", "com.test.foo"}});
  root_.writeFile(inBundle("Contents/Resources/AppIcon.icns"), std::string(50, 'i'));
  metadata_->setItem(bundleURL().path(), std::nullopt);

  const Application application(bundleURL());

  EXPECT_EQ(application.urls, std::vector<URL>{bundleURL()});
  EXPECT_EQ(application.name, std::nullopt);
  EXPECT_EQ(application.icon, std::nullopt);
  EXPECT_EQ(application.bundleId, "");
  EXPECT_EQ(application.size, 350 + infoPlistSize());
  EXPECT_EQ(application.asDictionary(), (json{{"sectionName", ""},
                                              {"sectionSize", application.size},
                                              {"iconPath", ""},
                                              {"timesLaunched", 0},
                                              {"lastLaunchTimeStamp", -62135769600.0}}));
}

// Each metadata field is taken over as given; with no icon key the icon is an empty string.
TEST_F(ApplicationTest, TakesTheMetadataValues) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}});
  platform::MetadataItem item;
  item.displayName = "Foo Pro";
  item.fileSystemSize = 1234;
  item.creationDate = 5.0;
  item.lastUsedDate = 1700000000.25;
  item.useCount = 3;
  item.version = "2.1";
  metadata_->setItem(bundleURL().path(), item);

  const Application application(bundleURL());

  EXPECT_EQ(application.name, "Foo Pro");
  EXPECT_EQ(application.size, 1234u);
  EXPECT_EQ(application.createdAt, Date{5.0});
  EXPECT_EQ(application.lastOpened, Date{1700000000.25});
  EXPECT_EQ(application.useCount, 3);
  EXPECT_EQ(application.version, "2.1");
  EXPECT_EQ(application.icon, "");
  EXPECT_EQ(application.asDictionary(), (json{{"sectionName", "Foo Pro"},
                                              {"sectionSize", 1234},
                                              {"iconPath", ""},
                                              {"timesLaunched", 3},
                                              {"lastLaunchTimeStamp", 1700000000.25}}));
}

// A zero size from metadata counts as unknown, so the walked size is used instead.
TEST_F(ApplicationTest, MetadataSizeOfZeroIsReplacedByTheWalk) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}});
  platform::MetadataItem item;
  item.displayName = "Foo";
  item.fileSystemSize = 0;
  metadata_->setItem(bundleURL().path(), item);
  EXPECT_EQ(Application(bundleURL()).size, 300 + infoPlistSize());
}

// The expected name is the folder name without .app, and the version is the short version string,
// read here from a binary Info.plist.
TEST_F(ApplicationTest, RealMetadataOfABundle) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}, {"CFBundleShortVersionString", "4.5"}},
             PlistFormat::binary);
  const Application application(bundleURL());
  EXPECT_EQ(application.name, "Foo");
  EXPECT_EQ(application.version, "4.5");
  EXPECT_EQ(application.bundleId, "com.test.foo");
  EXPECT_EQ(application.size, 300 + infoPlistSize());
}

TEST_F(ApplicationTest, RebuiltApplicationHoldsExactlyTheStoredValues) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}});
  // The stored-values constructor takes path, name, icon path, size, last-launch date and launch
  // count, and the checks show that it leaves urls, creation date, version and identifier unset.
  const Application rebuilt(bundleURL().path(), "Foo", "/icon.icns", 99, Date{1234.5}, 7);
  EXPECT_TRUE(rebuilt.urls.empty());
  EXPECT_EQ(rebuilt.createdAt, std::nullopt);
  EXPECT_EQ(rebuilt.version, std::nullopt);
  EXPECT_EQ(rebuilt.bundleId, "");
  EXPECT_EQ(rebuilt.asDictionary(), (json{{"sectionName", "Foo"},
                                          {"sectionSize", 99},
                                          {"iconPath", "/icon.icns"},
                                          {"timesLaunched", 7},
                                          {"lastLaunchTimeStamp", 1234.5}}));
  EXPECT_EQ(rebuilt.description(), R"(Name = Optional("Foo"), Size = 99, Files = 0)");

  // A live Application of the same bundle counts as equal to the rebuilt one, so a SharedSet
  // holding it refuses both a copy of the rebuilt one and another live one.
  const auto live = std::make_shared<Application>(bundleURL());
  EXPECT_EQ(*live, rebuilt);
  SharedSet<Application> applications{live};
  EXPECT_FALSE(applications.insert(std::make_shared<Application>(rebuilt)).second);
  EXPECT_FALSE(applications.insert(std::make_shared<Application>(bundleURL())).second);
}

TEST(ApplicationIdentity, IsTheCanonicalPathAndSurvivesCollidingHashes) {
  const Application precomposed("/Applications/Caf\xc3\xa9.app", "a", "", 1, Date{}, 0);
  const Application decomposed("/Applications/Cafe\xcc\x81.app", "b", "", 2, Date{}, 0);
  EXPECT_EQ(precomposed, decomposed);
  EXPECT_EQ(precomposed.hash(), decomposed.hash());

  // Every hash collides, so the set must tell applications apart through PointeeEqual rather than
  // by hash; the repeated path is kept once, giving two.
  struct Colliding {
    std::size_t operator()(const std::shared_ptr<Application>&) const { return 1; }
  };
  std::unordered_set<std::shared_ptr<Application>, Colliding, PointeeEqual<Application>> set;
  for (const char* path : {"/Applications/A.app", "/Applications/B.app", "/Applications/A.app"}) {
    set.insert(std::make_shared<Application>(path, "", "", 0, Date{}, 0));
  }
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(ApplicationTest, PurgeMovesTheBundleAndItsLeftoversToTheTrashOnce) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}});
  root_.writeFile("Library/Caches/com.test.foo/cache.db", "cache");
  // var/root is made beforehand because the trashed items are expected under var/root/.Trash.
  root_.makeDirectories("var/root");
  Application application(bundleURL());
  const URL leftover = fileURL("Library/Caches/com.test.foo", true);
  application.urls.push_back(leftover);
  const auto capture = captureLog();
  // Measured before the purge, while the bundle still exists.
  const std::uint64_t bundleBytes = Language::directorySize(bundleURL());

  // The bundle and each extra URL go to the trash in order, with none removed outright; freed is
  // the bundle bytes plus the five cache bytes.
  const Application::PurgeOutcome outcome = application.purge(Removal::moveToTrash);

  EXPECT_EQ(outcome.freed, bundleBytes + 5);
  EXPECT_TRUE(outcome.bundleRemoved);
  EXPECT_EQ(fileSystem_->movesToTrash(),
            (std::vector<std::string>{bundleURL().path(), leftover.path()}));
  EXPECT_TRUE(fileSystem_->removals().empty());
  EXPECT_FALSE(std::filesystem::exists(bundleURL().path()));
  EXPECT_FALSE(std::filesystem::exists(leftover.path()));
  EXPECT_TRUE(std::filesystem::exists(root_.path("var/root/.Trash/Foo.app/Contents/MacOS/Foo")));
  EXPECT_TRUE(std::filesystem::exists(root_.path("var/root/.Trash/com.test.foo/cache.db")));
  EXPECT_TRUE(capture->contains("Remove: " + bundleURL().description()));
  EXPECT_TRUE(capture->contains("Remove: " + leftover.description()));
  EXPECT_FALSE(capture->contains("Error delete file"));
}

TEST_F(ApplicationTest, PurgeDeletesAndGoesOnPastAFailure) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}});
  root_.writeFile("Library/Preferences/com.test.foo.plist", "prefs");
  root_.writeFile("Library/Logs/Foo/log.txt", "log");
  Application application(bundleURL());
  const URL stuck = fileURL("Library/Preferences/com.test.foo.plist");
  const URL logs = fileURL("Library/Logs/Foo", true);
  application.urls.push_back(stuck);
  application.urls.push_back(logs);
  // Deletion goes on past this failing removal, and the failed file's five bytes are not counted:
  // freed is the bundle plus the three log bytes, and exactly one error is logged.
  fileSystem_->failRemoval(stuck.path());
  const auto capture = captureLog();
  const std::uint64_t bundleBytes = Language::directorySize(bundleURL());

  const Application::PurgeOutcome outcome = application.purge(Removal::deletePermanently);

  // What stayed is not counted as freed.
  EXPECT_EQ(outcome.freed, bundleBytes + 3);
  EXPECT_TRUE(outcome.bundleRemoved);
  EXPECT_EQ(fileSystem_->removals(),
            (std::vector<std::string>{bundleURL().path(), stuck.path(), logs.path()}));
  EXPECT_FALSE(std::filesystem::exists(bundleURL().path()));
  EXPECT_TRUE(std::filesystem::exists(stuck.path()));
  EXPECT_FALSE(std::filesystem::exists(logs.path()));
  EXPECT_EQ(capture->count("Error delete file: "), 1u);
}

TEST_F(ApplicationTest, PurgeOfARebuiltApplicationRemovesExactlyTheBundle) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}});
  // A rebuilt application has no urls, so purge removes only the bundle path.
  Application rebuilt(bundleURL().path(), "Foo", "", 1, Date{}, 0);
  const std::uint64_t bundleBytes = Language::directorySize(bundleURL());
  // The bytes that went, not the stored size.
  EXPECT_EQ(rebuilt.purge(Removal::deletePermanently).freed, bundleBytes);
  EXPECT_EQ(fileSystem_->removals(), std::vector<std::string>{bundleURL().path()});
  EXPECT_FALSE(std::filesystem::exists(bundleURL().path()));
}

TEST_F(ApplicationTest, PurgeToTheTrashThatFailsLeavesTheItem) {
  makeBundle({{"CFBundleIdentifier", "com.test.foo"}});
  // When the bundle cannot be trashed, nothing is freed, bundleRemoved is false, the bundle stays
  // on disk and one error is logged.
  fileSystem_->failMoveToTrash(bundleURL().path());
  const auto capture = captureLog();
  Application application(bundleURL());
  const Application::PurgeOutcome outcome = application.purge(Removal::moveToTrash);
  EXPECT_EQ(outcome.freed, 0u);
  EXPECT_FALSE(outcome.bundleRemoved);
  EXPECT_TRUE(std::filesystem::exists(bundleURL().path()));
  EXPECT_EQ(capture->count("Error delete file: "), 1u);
}

} // namespace
} // namespace lmr
