#include "platform/linux/LinuxDigest.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lmr::platform {
namespace {

using test::TempDir;

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<char>((index * 131 + index / 977) & 0xff);
  }
  return bytes;
}

std::string oneShotSha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int index = 0; index < length; ++index) {
    text += kDigits[digest[index] >> 4];
    text += kDigits[digest[index] & 0x0f];
  }
  return text;
}

class DigestTest : public ::testing::Test {
protected:
  URL file(const std::string& name) const { return URL::fileURL(dir.path(name)); }

  TempDir dir;
  LinuxDigest digest;
};

TEST_F(DigestTest, KnownVectors) {
  dir.writeFile("empty");
  dir.writeFile("abc", "abc");
  EXPECT_EQ(*digest.sha256(file("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*digest.sha256(file("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DigestTest, StreamedDigestMatchesOneShotAcrossBlockBoundaries) {
  for (const std::size_t size : {LinuxDigest::blockSize - 1, LinuxDigest::blockSize,
                                 LinuxDigest::blockSize + 1, 3 * LinuxDigest::blockSize + 17}) {
    const std::string content = patterned(size);
    dir.writeFile("data", content);
    const auto result = digest.sha256(file("data"));
    ASSERT_TRUE(result) << size << ": " << describe(result.error());
    EXPECT_EQ(*result, oneShotSha256(content)) << size;
  }
}

TEST_F(DigestTest, OneDifferentByteGivesAnotherDigest) {
  std::string content = patterned(LinuxDigest::blockSize + 1);
  dir.writeFile("a", content);
  content.back() ^= 1;
  dir.writeFile("b", content);
  EXPECT_NE(*digest.sha256(file("a")), *digest.sha256(file("b")));
}

// The check is asked between blocks only: a file of one block never asks it, a long one stops
// at the first answer true with the rest unread, and one never cancelled reads to its end.
TEST_F(DigestTest, ACancellationStopsALongFileBetweenTwoBlocks) {
  const std::string content = patterned(3 * LinuxDigest::blockSize + 17);
  dir.writeFile("long", content);
  dir.writeFile("short", "short");
  int asked = 0;
  const auto cancelled = [&] {
    ++asked;
    return true;
  };

  EXPECT_TRUE(digest.sha256(file("short"), {}, cancelled));
  EXPECT_EQ(asked, 0);

  const auto stopped = digest.sha256(file("long"), {}, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), DigestError::cancelled);
  EXPECT_EQ(asked, 1);

  const auto whole = digest.sha256(file("long"), {}, [&] { return false; });
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, oneShotSha256(content));
}

TEST_F(DigestTest, NeverReadsAnythingButARegularFile) {
  dir.writeFile("real", "content");
  dir.makeSymlink(dir.path("real"), "link");
  dir.makeDirectories("folder");
  // Opening a FIFO without a writer would block a reader that waited for one.
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);

  const std::pair<const char*, DigestError> cases[] = {
      {"link", DigestError::notARegularFile},
      {"fifo", DigestError::notARegularFile},
      {"folder", DigestError::notARegularFile},
      {"missing", DigestError::cannotOpen},
  };
  for (const auto& [name, error] : cases) {
    const auto result = digest.sha256(file(name));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), error) << name << ": " << describe(result.error());
  }
}

// A digest is no use of the file: the big-files search dates files by their last access, so
// hashing a file (as root, and as its owner) must leave that date as it was.
TEST_F(DigestTest, LeavesTheAccessTimeAsItWas) {
  dir.writeFile("data", patterned(3 * Digest::sampleLength));
  const std::string path = dir.path("data");
  // Two days old, older than its modification: any read would move it under relatime.
  const timespec times[] = {{1'600'000'000, 0}, {1'600'000'100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  for (const uid_t owner : {0u, 4242u}) {
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_TRUE(digest.sha256(file("data")));
    ASSERT_TRUE(digest.edgesHash(file("data"), {}));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec, times[0].tv_sec) << "owner " << owner;
  }
}

// What a walk met is what is read: a file put in its place since is not read, and neither is
// one the reader for whom the daemon reads may not read.
// A read held to the size the search found reads nothing of a file of another size, and no more
// than that size of one that changes size while it is read: an owner who grows a found file may
// not make the read last as long as it likes.
TEST_F(DigestTest, AReadOfTheSizeFoundTakesThatSizeOnly) {
  const std::string content = patterned(3 * LinuxDigest::blockSize + 17);
  const auto found = static_cast<std::uint64_t>(content.size());
  struct Case {
    const char* name;
    std::uint64_t sizeFound;
    std::optional<std::uintmax_t> resizedWhileRead; // at the first pause between two blocks
    bool read;
    int pauses; // one after each full block: how many blocks were read
  };
  const Case cases[] = {
      {"of the size found", found, std::nullopt, true, 3},
      {"grown since the search", found - 1, std::nullopt, false, 0},
      {"shrunk since the search", found + 1, std::nullopt, false, 0},
      {"grown while read", found, std::uintmax_t{1} << 30, false, 3},
      {"shrunk while read", found, LinuxDigest::blockSize + 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.writeFile("found", content);
    int asked = 0;
    const auto resize = [&] {
      if (asked++ == 0 && c.resizedWhileRead) {
        std::filesystem::resize_file(dir.path("found"), *c.resizedWhileRead);
      }
      return false;
    };

    const auto result =
        digest.sha256(file("found"), {std::nullopt, std::nullopt, c.sizeFound}, resize);

    if (c.read) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, oneShotSha256(content));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), DigestError::notWhatWasFound);
    }
    EXPECT_EQ(asked, c.pauses);
  }
}

TEST_F(DigestTest, ReadsOnlyTheFileTheWalkMetAndOnlyWhatTheReaderMayRead) {
  dir.writeFile("found", "walked");
  struct stat walked {};
  ASSERT_EQ(stat(dir.path("found").c_str(), &walked), 0);
  const FileIdentity met{static_cast<std::uint64_t>(walked.st_dev),
                         static_cast<std::uint64_t>(walked.st_ino)};
  ASSERT_TRUE(digest.sha256(file("found"), {met, std::nullopt}, {}));

  dir.writeFile("other", "replaced");
  ASSERT_EQ(rename(dir.path("other").c_str(), dir.path("found").c_str()), 0);
  const auto replaced = digest.sha256(file("found"), {met, std::nullopt}, {});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), DigestError::notWhatWasFound);
  EXPECT_EQ(digest.edgesHash(file("found"), {met, std::nullopt}).error(),
            DigestError::notWhatWasFound);

  ASSERT_EQ(chown(dir.path("found").c_str(), 4242, 4242), 0);
  const std::pair<mode_t, bool> modes[] = {{0600, false}, {0640, false}, {0604, true}};
  for (const auto& [mode, readable] : modes) {
    ASSERT_EQ(chmod(dir.path("found").c_str(), mode), 0);
    const auto result = digest.sha256(file("found"), {std::nullopt, FileReader{501, 20}}, {});
    EXPECT_EQ(static_cast<bool>(result), readable) << std::oct << mode;
    if (!readable) {
      EXPECT_EQ(result.error(), DigestError::notPermitted);
    }
  }
  EXPECT_TRUE(digest.sha256(file("found"), {std::nullopt, FileReader{4242, 20}}, {}));
}

// Reads of the files of one folder in turn reach the folder once, through the folder kept
// between them; each file still passes every check on its own, and a file of another folder
// gets its folder kept instead.
TEST_F(DigestTest, AKeptFolderServesTheNextFilesOfItsFolderAndEachIsStillChecked) {
  dir.writeFile("a/one", "first");
  dir.writeFile("a/two", "second");
  dir.writeFile("b/three", "third");
  const auto identity = [&](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(stat(dir.path(name).c_str(), &status), 0);
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
  };
  const FileIdentity two = identity("a/two");

  KeptFolder kept;
  ASSERT_EQ(digest.sha256(file("a/one"), {}, {}, &kept), oneShotSha256("first"));
  EXPECT_EQ(kept.path, dir.path("a"));
  ASSERT_TRUE(kept.folder);
  const int folder = kept.folder.get();
  // The folder goes aside and another takes its name: the next file is still reached through
  // the folder kept, where it is the file that was met.
  ASSERT_EQ(rename(dir.path("a").c_str(), dir.path("a.old").c_str()), 0);
  dir.writeFile("a/two", "impostor");
  EXPECT_EQ(digest.sha256(file("a/two"), {two, std::nullopt}, {}, &kept), oneShotSha256("second"));
  EXPECT_TRUE(digest.edgesHash(file("a/two"), {two, std::nullopt}, &kept));
  EXPECT_EQ(kept.folder.get(), folder);

  // In the kept folder, a file put in place of the one met is not read, nor one the reader may
  // not read; the folder stays kept.
  ASSERT_EQ(rename(dir.path("a/two").c_str(), dir.path("a.old/two").c_str()), 0);
  EXPECT_EQ(digest.sha256(file("a/two"), {two, std::nullopt}, {}, &kept).error(),
            DigestError::notWhatWasFound);
  ASSERT_EQ(chown(dir.path("a.old/one").c_str(), 4242, 4242), 0);
  ASSERT_EQ(chmod(dir.path("a.old/one").c_str(), 0600), 0);
  EXPECT_EQ(digest.edgesHash(file("a/one"), {std::nullopt, FileReader{501, 20}}, &kept).error(),
            DigestError::notPermitted);
  EXPECT_EQ(kept.folder.get(), folder);
  EXPECT_EQ(kept.path, dir.path("a"));

  ASSERT_EQ(digest.sha256(file("b/three"), {}, {}, &kept), oneShotSha256("third"));
  EXPECT_EQ(kept.path, dir.path("b"));
}

} // namespace
} // namespace lmr::platform
