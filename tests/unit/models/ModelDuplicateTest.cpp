/*
 * Tests ModelDuplicate, a set of files whose contents share a SHA-256 digest, along with its
 * lookup and identity rules. A set starts from one member. add digests the offered file, and also
 * the first member while that member has no digest, stores the results in each file's fileHash and
 * lets the file join only on equal digests. The fixture installs a digest seam that counts reads
 * per path and can be told to fail. byMember builds an index that find searches by path, and a
 * set's identity is its name alone.
 */
#include "models/ModelDuplicate.h"

#include "ModelsTestFixture.h"
#include "models/SharedSet.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <random>
#include <unordered_set>

namespace lmr {
namespace {

using nlohmann::json;

// Seeded, so a failing size reproduces; keeping the low byte spreads values over all 256.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& each : bytes) {
    each = static_cast<char>(generator() & 0xff);
  }
  return bytes;
}

// One-shot digest of the whole content, to check the streamed one against.
Sha256Digest oneShotSha256(const std::string& content) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EXPECT_EQ(
      EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
  return digest;
}

class ModelDuplicateTest : public test::ModelsTest {
protected:
  // Writes the content into the sandbox and builds the file from its URL, so size and kind come
  // from the real file.
  std::shared_ptr<ModelFile> file(const std::string& relative, const std::string& content) {
    root_.writeFile(relative, content);
    return std::make_shared<ModelFile>(fileURL(relative));
  }
};

TEST_F(ModelDuplicateTest, KnownDigestOfASmallFile) {
  const auto abc = file("abc.txt", "abc");
  ModelDuplicate set(abc);
  // The add digests both files; the constructor alone reads nothing, as the unreadable-member
  // test's read count shows.
  EXPECT_TRUE(set.add(file("abc copy.txt", "abc")));
  const Sha256Digest expected{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  // The streamed digest of this three-byte file must equal a fixed expected digest.
  EXPECT_EQ(abc->fileHash, expected);
}

class ModelDuplicateAcrossBlocks : public ModelDuplicateTest,
                                   public testing::WithParamInterface<std::size_t> {};

TEST_P(ModelDuplicateAcrossBlocks, DigestCoversTheWholeContent) {
  const std::size_t size = GetParam();
  const std::string content = randomBytes(size, static_cast<unsigned>(size));
  std::string lastByteDiffers = content;
  // One flipped bit at the end and one in the middle catch a digest that stops early or skips a
  // block.
  lastByteDiffers.back() = static_cast<char>(lastByteDiffers.back() ^ 1);
  std::string middleByteDiffers = content;
  middleByteDiffers[size / 2] = static_cast<char>(middleByteDiffers[size / 2] ^ 0x80);

  const auto first = file("a/original", content);
  ModelDuplicate set(first);
  EXPECT_TRUE(set.add(file("b/copy", content)));
  EXPECT_FALSE(set.add(file("c/last", lastByteDiffers)));
  EXPECT_FALSE(set.add(file("d/middle", middleByteDiffers)));

  // The streamed digest must equal a one-shot digest of the same bytes.
  EXPECT_EQ(first->fileHash, oneShotSha256(content));
  // Only the exact copy joins, so the set holds the original and one copy.
  EXPECT_EQ(set.dups.size(), 2u);
}

// Around the smallest read (64 KiB) and the largest (1 MiB), and several large reads.
INSTANTIATE_TEST_SUITE_P(Sizes, ModelDuplicateAcrossBlocks,
                         testing::Values(1, 63, 64, 65, 65'535, 65'536, 65'537, 1'048'575,
                                         1'048'576, 1'048'577, 3 * 1'048'576 + 7));

TEST_F(ModelDuplicateTest, SetOfThreeWithOneDifferingFile) {
  const std::string content = randomBytes(5000, 1);
  std::string other = content;
  // Only the last byte differs, so the sizes match and only the digest tells these files apart.
  other[4999] = static_cast<char>(other[4999] ^ 0x55);
  const auto a = file("Documents/report.pdf", content);
  ModelDuplicate set(a);
  const auto b = file("Downloads/report.pdf", content);
  const auto c = file("Desktop/report (1).pdf", content);
  const auto d = file("Desktop/report (2).pdf", other);

  EXPECT_TRUE(set.add(b));
  // The rejected file comes between two accepted ones; the dictionary below still lists members in
  // acceptance order a, b, c.
  EXPECT_FALSE(set.add(d));
  EXPECT_TRUE(set.add(c));

  EXPECT_EQ(set.name, "report.pdf");
  EXPECT_EQ(set.size, 5000u);
  EXPECT_EQ(set.duplicateType(), FileType::documents);
  const json dictionary = set.asDictionary();
  EXPECT_EQ(dictionary["sectionName"], "report.pdf");
  EXPECT_EQ(dictionary["sectionSize"], 5000);
  ASSERT_EQ(dictionary["duplicates"].size(), 3u);
  const std::vector<std::shared_ptr<ModelFile>> order{a, b, c};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(dictionary["duplicates"][i],
              (json{{"filePath", order[i]->fileURL.path()},
                    {"fileSize", 5000},
                    {"lastOpen", order[i]->lastOpen.timeIntervalSince1970}}));
  }
  // The first member is read once; each offered file once per offer.
  EXPECT_EQ(digest_->readCount(a->fileURL.path()), 1);
  EXPECT_EQ(digest_->readCount(b->fileURL.path()), 1);
  EXPECT_EQ(digest_->readCount(d->fileURL.path()), 1);
}

TEST_F(ModelDuplicateTest, UnreadableFirstMemberAcceptsNothingUntilItCanBeRead) {
  const auto first = file("x/first", "same");
  const auto second = file("x/second", "same");
  const auto third = file("x/third", "same");
  // Every digest of the first member fails, so no offer can be compared.
  digest_->fail(first->fileURL.path());
  ModelDuplicate set(first);

  EXPECT_FALSE(set.add(second));
  EXPECT_FALSE(set.add(third));
  EXPECT_EQ(set.dups.size(), 1u);
  // The failed digest leaves fileHash empty.
  EXPECT_EQ(first->fileHash, std::nullopt);
  // Without a digest the first member is tried again at every offer.
  EXPECT_EQ(digest_->readCount(first->fileURL.path()), 2);

  digest_->succeed(first->fileURL.path());
  // Once reading works, the next offer digests the first member again and the identical file
  // joins.
  EXPECT_TRUE(set.add(second));
}

TEST_F(ModelDuplicateTest, UnreadableOfferedFileNeverJoinsAndLosesItsOldDigest) {
  const auto first = file("y/first", "same");
  const auto offered = file("y/offered", "same");
  ModelDuplicate set(first);
  ModelDuplicate other(file("z/other", "different"));
  // Being rejected here still stores a digest on offered.
  EXPECT_FALSE(other.add(offered));
  ASSERT_TRUE(offered->fileHash.has_value());

  // On a later failure the stale digest is cleared, not reused, so the file cannot join on old
  // content.
  digest_->fail(offered->fileURL.path(), platform::DigestError::readFailed);
  EXPECT_FALSE(set.add(offered));
  EXPECT_EQ(offered->fileHash, std::nullopt);
  EXPECT_EQ(set.dups.size(), 1u);
}

TEST_F(ModelDuplicateTest, TwoUnreadableFilesNeverFormASet) {
  const auto a = file("u/a", "same");
  const auto b = file("u/b", "same");
  digest_->fail(a->fileURL.path());
  digest_->fail(b->fileURL.path());
  ModelDuplicate set(a);
  // Two failed digests never count as equal, even though both are empty.
  EXPECT_FALSE(set.add(b));
}

TEST_F(ModelDuplicateTest, SpecialFilesAreNeverReadAndNeverJoin) {
  const auto regular = file("s/regular", "");
  ModelDuplicate set(regular);
  // A FIFO, a symlink to a regular file and a missing path are all refused, and the set keeps its
  // single member.
  ASSERT_EQ(mkfifo(root_.path("s/fifo").c_str(), 0600), 0);
  root_.makeSymlink(root_.path("s/regular"), "s/link");
  // A FIFO opened for reading would wait for a writer forever; it must be turned away.
  EXPECT_FALSE(set.add(std::make_shared<ModelFile>(fileURL("s/fifo"))));
  EXPECT_FALSE(set.add(std::make_shared<ModelFile>(fileURL("s/link"))));
  EXPECT_FALSE(set.add(std::make_shared<ModelFile>(fileURL("s/missing"))));
  EXPECT_EQ(set.dups.size(), 1u);
}

// Paths are matched as written, apart from canonical equivalence, so "/d/./y" finds nothing. /d/y
// is in both the second and third sets, and find returns second.
TEST(ModelDuplicateFind, MatchesPlainPathsUnderCanonicalEquivalence) {
  auto first = std::make_shared<ModelDuplicate>("a");
  first->dups.push_back(std::make_shared<ModelFile>("/d/Caf\xc3\xa9", 1, Date{}, std::nullopt));
  auto second = std::make_shared<ModelDuplicate>("b");
  second->dups.push_back(std::make_shared<ModelFile>("/d/x", 1, Date{}, FileType::documents));
  second->dups.push_back(std::make_shared<ModelFile>("/d/y", 1, Date{}, FileType::documents));
  auto third = std::make_shared<ModelDuplicate>("c");
  third->dups.push_back(std::make_shared<ModelFile>("/d/y", 1, Date{}, FileType::documents));
  const auto sets = ModelDuplicate::byMember({first, second, third});

  EXPECT_EQ(ModelDuplicate::find(sets, URL::fileURL("/d/y")), second);
  // The two names differ in bytes but are canonically equal, so the lookup finds first.
  EXPECT_EQ(ModelDuplicate::find(sets, URL::fileURL("/d/Cafe\xcc\x81")), first);
  EXPECT_EQ(ModelDuplicate::find(sets, URL::fileURL("/d/./y")), nullptr);
  EXPECT_EQ(ModelDuplicate::find(sets, URL::fileURL("/d/z")), nullptr);
  // An empty index finds nothing.
  EXPECT_EQ(ModelDuplicate::find(ModelDuplicate::byMember({}), URL::fileURL("/d/y")), nullptr);
}

// Sets compare and hash by name alone, so differing sizes do not matter and SharedSet refuses the
// second set.
TEST(ModelDuplicateIdentity, IsTheNameAloneUnderCanonicalEquivalence) {
  auto one = std::make_shared<ModelDuplicate>("Caf\xc3\xa9.jpg");
  one->size = 10;
  auto two = std::make_shared<ModelDuplicate>("Cafe\xcc\x81.jpg");
  two->size = 20;
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(one->hash(), two->hash());
  SharedSet<ModelDuplicate> sets{one};
  EXPECT_FALSE(sets.insert(two).second);

  // A constant hash puts every set in one bucket and forces equality checks; PointeeEqual compares
  // the sets, so differently named sets stay apart.
  struct Colliding {
    std::size_t operator()(const std::shared_ptr<ModelDuplicate>&) const { return 3; }
  };
  std::unordered_set<std::shared_ptr<ModelDuplicate>, Colliding, PointeeEqual<ModelDuplicate>>
      colliding{one, std::make_shared<ModelDuplicate>("other.jpg")};
  EXPECT_EQ(colliding.size(), 2u);
}

TEST(ModelDuplicateRestore, StartsEmptyAndTakesTheFirstMembersKind) {
  // A set built from a name alone has no members and size 0, its kind defaults to documents, and
  // add is refused with no member to compare against.
  ModelDuplicate restored("holiday.jpg");
  EXPECT_EQ(restored.size, 0u);
  EXPECT_TRUE(restored.dups.empty());
  EXPECT_EQ(restored.duplicateType(), FileType::documents);
  EXPECT_FALSE(restored.add(std::make_shared<ModelFile>("/p/a.jpg", 1, Date{}, FileType::photos)));

  // Members pushed directly give the kind from the first member and show up in description.
  restored.size = 2048;
  restored.dups.push_back(std::make_shared<ModelFile>("/p/a.jpg", 2048, Date{}, FileType::photos));
  EXPECT_EQ(restored.duplicateType(), FileType::photos);
  EXPECT_EQ(restored.description(), "Name = holiday.jpg, Size = 2048, Files = 1");
}

} // namespace
} // namespace lmr
