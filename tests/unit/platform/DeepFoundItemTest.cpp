// What a walk found deeper than one call's path may name is reached from the folders on the way,
// a part of the path at a time, with a few descriptors open whatever the depth: it is read,
// examined, described, sized and removed as a shallow item is.

#include "platform/linux/LinuxDigest.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxMetadata.h"
#include "platform/linux/LinuxPropertyList.h"
#include "platform/linux/LinuxTypeIdentifiers.h"
#include "platform/linux/SafePath.h"

#include "support/FewDescriptorsLeft.h"
#include "support/FolderChain.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lmr::platform {
namespace {

// Well past PATH_MAX ("/d" a level), and past the descriptors a resolution holding one per level
// would find.
constexpr int kDeepFoundLevels = 3000;
// What reaching it may open at once: a step-by-step resolution holds the last 16 folders on its
// way, "/" and the folder it enters, whatever the depth.
constexpr rlim_t kDeepFoundDescriptors = 24;
// SHA-256 of "fff", the file at the bottom.
constexpr const char* kBottomDigest =
    "f284bdc3c1c9e24a494e285cb387c69510f28de51c15bb93179d9c7f28705398";

class DeepFoundItemTest : public ::testing::Test {
protected:
  DeepFoundItemTest()
      : memory_(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp"),
        chain_(memory_.path("chain")) {
    memory_.makeDirectories("chain");
    test::makeFolderChain(chain_, kDeepFoundLevels);
    bottom_ = chain_;
    for (int level = 0; level < kDeepFoundLevels; ++level) {
      bottom_ += "/d";
    }
  }
  ~DeepFoundItemTest() override {
    EXPECT_TRUE(test::removeFolderChain(chain_, [](int folder) { unlinkat(folder, "f", 0); }));
  }

  // Writes "fff" into the file "f" at the bottom of the chain.
  void writeBottomFile() const {
    test::folderChainDepth(chain_, [](int bottom) {
      const int file = openat(bottom, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      EXPECT_EQ(write(file, "fff", 3), 3);
      close(file);
    });
  }
  bool bottomFileLeft() const {
    bool left = false;
    test::folderChainDepth(chain_,
                           [&](int bottom) { left = faccessat(bottom, "f", F_OK, 0) == 0; });
    return left;
  }

  test::TempDir memory_;
  std::string chain_;
  std::string bottom_;
};

TEST_F(DeepFoundItemTest, AFileDeeperThanAPathMayNameIsReachedWithFewDescriptors) {
  ASSERT_GT(bottom_.size(), static_cast<std::size_t>(PATH_MAX));
  const LinuxFileSystem fileSystem;
  const LinuxDigest digest;
  const LinuxMetadata metadata{std::make_shared<LinuxTypeIdentifiers>(),
                               std::make_shared<LinuxPropertyList>()};
  // Twenty levels up and down again: the way back passes folders the resolution let go.
  std::string roundabout = bottom_;
  for (int level = 0; level < 20; ++level) {
    roundabout += "/..";
  }
  for (int level = 0; level < 20; ++level) {
    roundabout += "/d";
  }
  struct Case {
    const char* name;
    std::function<std::string(const std::string& file)> result;
    std::string expected;
    bool removes = false;
  };
  const Case cases[] = {
      {"digest",
       [&](const std::string& file) {
         return digest.sha256(URL::fileURL(file)).value_or("failed");
       },
       kBottomDigest},
      {"digest through a kept folder",
       [&](const std::string& file) {
         KeptFolder kept;
         const auto first = digest.sha256(URL::fileURL(file), {}, {}, &kept);
         const auto again = digest.sha256(URL::fileURL(file), {}, {}, &kept);
         return first && again && kept.folder ? *again : std::string("failed");
       },
       kBottomDigest},
      {"edges hash",
       [&](const std::string& file) {
         return digest.edgesHash(URL::fileURL(file), {}).has_value() ? "hashed" : "failed";
       },
       "hashed"},
      {"logical size",
       [&](const std::string& file) {
         const auto size = fileSystem.logicalSize(URL::fileURL(file));
         return size ? std::to_string(*size) : size.error().message();
       },
       "3"},
      {"metadata",
       [&](const std::string& file) {
         const auto item = metadata.item(URL::fileURL(file));
         return item ? std::to_string(item->fileSystemSize.value_or(0)) : std::string("none");
       },
       "3"},
      {"canonical URL",
       [&](const std::string& file) {
         const auto url = fileSystem.canonicalURL(URL::fileURL(file));
         return url ? std::string(url->path() == bottom_ + "/f" ? "itself" : "another")
                    : url.error().message();
       },
       "itself"},
      {"canonical URL of a path that climbs",
       [&](const std::string&) {
         const auto url = fileSystem.canonicalURL(URL::fileURL(roundabout + "/f"));
         return url ? std::string(url->path() == bottom_ + "/f" ? "itself" : "another")
                    : url.error().message();
       },
       "itself"},
      {"removal",
       [&](const std::string& file) {
         const auto removed = fileSystem.removeFound(URL::fileURL(file), ItemKind::regularFile,
                                                     FoundRemoval::deletePermanently);
         return removed ? std::to_string(removed->bytes) : removed.error().message();
       },
       "3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBottomFile();
    std::string result;
    {
      const test::FewDescriptorsLeft limit(kDeepFoundDescriptors);
      result = c.result(bottom_ + "/f");
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(bottomFileLeft(), !c.removes);
  }
}

} // namespace
} // namespace lmr::platform
