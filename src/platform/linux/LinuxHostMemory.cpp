/*
 * Reports this host's memory for Linux: the page size from sysconf, the free pages from the
 * "MemFree" line of the memory table divided by that page size, the physical memory from sysinfo,
 * and a cache purge through drop_caches. freePages calls pageSize first and passes on its failure.
 * Every failure comes back as an error_code.
 */
#include "platform/linux/LinuxHostMemory.h"

#include "platform/UniqueFd.h"
#include "platform/linux/SystemCalls.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace lmr::platform {

namespace {

std::error_code badTable() {
  return std::make_error_code(std::errc::bad_message);
}

// The kibibytes of a "MemFree:   123456 kB" line; none when the line is not of that form.
std::optional<std::uint64_t> kibibytesOf(std::string_view line) {
  // A line of nothing but spaces gives none.
  const auto first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  line.remove_prefix(first);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  // Exactly " kB" must follow the number, and the value must stay small enough to multiply by 1024
  // in 64 bits: "   123456 kB" gives 123456.
  if (error != std::errc() || std::string_view(end, line.data() + line.size()) != " kB" ||
      value > std::numeric_limits<std::uint64_t>::max() / 1024) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::expected<std::uint64_t, std::error_code> LinuxHostMemory::pageSize() const {
  // sysconf can return -1 without setting errno, so errno is cleared first; that case becomes
  // not_supported.
  errno = 0;
  const long size = sysconf(_SC_PAGESIZE);
  if (size <= 0) {
    return std::unexpected{errno != 0 ? lastError()
                                      : std::make_error_code(std::errc::not_supported)};
  }
  return static_cast<std::uint64_t>(size);
}

std::expected<std::uint64_t, std::error_code> LinuxHostMemory::freePages() const {
  const auto page = pageSize();
  if (!page) {
    return page;
  }
  std::ifstream table(memInfoPath_);
  if (!table) {
    return std::unexpected{std::make_error_code(std::errc::no_such_file_or_directory)};
  }
  constexpr std::string_view kFreeKey = "MemFree:";
  // The first "MemFree:" line decides. If it is malformed, the call fails without reading on, and
  // a table without one gives bad_message.
  for (std::string line; std::getline(table, line);) {
    if (!line.starts_with(kFreeKey)) {
      continue;
    }
    const auto kibibytes = kibibytesOf(std::string_view(line).substr(kFreeKey.size()));
    if (!kibibytes) {
      return std::unexpected{badTable()};
    }
    // Rounded down: 123456 kB with 4096-byte pages gives 123456 * 1024 / 4096 = 30864 pages.
    return *kibibytes * 1024 / *page;
  }
  return std::unexpected{badTable()};
}

std::expected<std::uint64_t, std::error_code> LinuxHostMemory::physicalMemory() const {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) {
    return std::unexpected{lastError()};
  }
  // totalram counts units of mem_unit bytes.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::error_code LinuxHostMemory::purgeBufferCache() const {
  // Syncing first writes out dirty pages, so the drop can release them too.
  sync();
  UniqueFd control(open("/proc/sys/vm/drop_caches", O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!control) {
    return lastError();
  }
  // 3: the page cache and the dentry and inode caches.
  if (write(control.get(), "3", 1) != 1) {
    return lastError();
  }
  return {};
}

} // namespace lmr::platform
