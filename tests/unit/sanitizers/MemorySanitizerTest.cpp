/*
 * Tests the memory cleaner against fake host memory. A scan reports free pages times page size
 * under the "free" key. A failed measurement reports 0 and logs which query failed. A purge
 * flushes the buffer cache first and then measures. totalBytes gives the physical memory, or 0
 * when it cannot be read.
 */
#include "sanitizers/MemorySanitizer.h"

#include "SanitizerFixture.h"

namespace lmr::test {
namespace {

constexpr std::uint64_t kPage = 16384;

class MemorySanitizerTest : public SanitizerTest {
protected:
  // 1000 free pages of 16384 bytes make 16,384,000 free bytes.
  MemorySanitizerTest() {
    hostMemory_->setPageSize(kPage);
    hostMemory_->setFreePages(1000);
  }

  static std::error_code failure() { return std::make_error_code(std::errc::io_error); }

  MemorySanitizer cleaner_;
};

TEST_F(MemorySanitizerTest, IsBuiltWithoutFolders) {
  EXPECT_TRUE(cleaner_.dirs.empty());
  EXPECT_FALSE(cleaner_.preferences);
  EXPECT_EQ(MemorySanitizer::FreeKey, "free");
}

TEST_F(MemorySanitizerTest, TheScanReportsTheFreeMemoryUnderOneKey) {
  const auto result = cleaner_.scan();
  EXPECT_EQ(result.total, 1000 * kPage);
  EXPECT_EQ(result.found, sizes({{"free", 1000 * kPage}}));
}

TEST_F(MemorySanitizerTest, AFailedMeasurementReportsZeroAndLogsWhy) {
  struct Case {
    const char* name;
    bool pageSizeFails;
    const char* line;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"statistics",
       false,
       "\"Memory error. Can not get memory statitics.\"",
       {"pageSize", "freePages"}},
      {"page size", true, "\"Memory error. Can not get VM page size.\"", {"pageSize"}},
  };
  const auto log = captureLog();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new fake per case, installed on the platform, keeps failures and the call log from
    // carrying over between cases.
    hostMemory_ = std::make_shared<FakeHostMemory>();
    platform::Platform::current().hostMemory = hostMemory_;
    hostMemory_->setFreePages(std::unexpected{failure()});
    if (test.pageSizeFails) {
      hostMemory_->setPageSize(std::unexpected{failure()});
    }
    const auto result = cleaner_.scan();
    EXPECT_EQ(result.total, 0u);
    EXPECT_EQ(result.found, sizes({{"free", 0}}));
    // Page size is asked first; when it fails, free pages are never asked for.
    EXPECT_EQ(hostMemory_->calls(), test.calls);
    EXPECT_EQ(log->count(test.line), 1u);
  }
}

TEST_F(MemorySanitizerTest, APurgeFlushesFirstAndReportsTheFreeMemoryAfterIt) {
  const auto log = captureLog();
  // No flush error and 3000 free pages afterwards, which gives 3000 * 16384 = 49,152,000 bytes.
  hostMemory_->setPurge({}, 3000);
  EXPECT_EQ(cleaner_.purge(), 3000 * kPage);
  EXPECT_EQ(hostMemory_->calls(),
            (std::vector<std::string>{"purgeBufferCache", "pageSize", "freePages"}));
  EXPECT_EQ(log->count("\"Memory sanitizer clean memory\""), 1u);
}

TEST_F(MemorySanitizerTest, AFailedFlushIsIgnored) {
  const auto log = captureLog();
  hostMemory_->setPurge(std::make_error_code(std::errc::operation_not_permitted), std::nullopt);
  // The flush reports failure, the free pages stay at 1000, and the purge still measures and logs
  // no memory error.
  EXPECT_EQ(lmr_vfs_purge(), 1);
  EXPECT_EQ(cleaner_.purge(), 1000 * kPage);
  EXPECT_FALSE(log->contains("Memory error"));
}

TEST_F(MemorySanitizerTest, TotalBytesIsThePhysicalMemoryOrZero) {
  hostMemory_->setPhysicalMemory(std::uint64_t{16} * 1024 * 1024 * 1024);
  // 16 GiB is 16 * 1024^3 = 17,179,869,184 bytes.
  EXPECT_EQ(cleaner_.totalBytes(), 17'179'869'184u);
  hostMemory_->setPhysicalMemory(std::unexpected{failure()});
  EXPECT_EQ(cleaner_.totalBytes(), 0u);
}

} // namespace
} // namespace lmr::test
