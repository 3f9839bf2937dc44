/*
 * Tests that LinuxHostMemory reads free memory from the memory table file it is given, turning the
 * kilobyte count of the MemFree line into pages of the system page size. A missing, malformed,
 * differently scaled or overflowing table gives no value. The last test reads the real machine's
 * table.
 */
#include "platform/linux/LinuxHostMemory.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lmr::platform {
namespace {

using test::TempDir;

// The purge is never called here: it would drop the real machine's caches.
TEST(LinuxHostMemory, ReadsTheFreePagesFromTheMemoryTable) {
  TempDir dir;
  dir.writeFile("meminfo", "MemTotal:       16384000 kB\n"
                           "MemFree:          819200 kB\n"
                           "MemAvailable:    9000000 kB\n");
  const LinuxHostMemory memory(dir.path("meminfo"));
  const auto page = memory.pageSize();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  // The MemFree line is used, not MemAvailable: with 4096-byte pages, 819200 kB × 1024 = 838860800
  // bytes, or 204800 pages.
  EXPECT_EQ(memory.freePages().value_or(0), 819200u * 1024 / *page);
}

TEST(LinuxHostMemory, AnUnreadableTableIsAFailure) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"no free line", "MemTotal: 1 kB\n"},
      {"not a number", "MemFree: lots kB\n"},
      {"another unit", "MemFree: 12 MB\n"},
      {"too large", "MemFree: 99999999999999999999 kB\n"},
  };
  for (const auto& [name, table] : cases) {
    dir.writeFile("meminfo", table);
    EXPECT_FALSE(LinuxHostMemory(dir.path("meminfo")).freePages()) << name;
  }
  // A path with no file behind it fails the same way as a bad table.
  EXPECT_FALSE(LinuxHostMemory(dir.path("missing")).freePages());
}

TEST(LinuxHostMemory, TheRealMachineHasMemory) {
  const LinuxHostMemory memory;
  EXPECT_GT(memory.physicalMemory().value_or(0), 0u);
  EXPECT_GT(memory.freePages().value_or(0), 0u);
}

} // namespace
} // namespace lmr::platform
