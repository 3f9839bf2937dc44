#pragma once

#include <cstdint>
#include <string>

namespace lmr::test {

// A rollback journal SQLite takes as hot for a database of `pages` pages of 4096 bytes: a header
// without page records, and the record of a super-journal at `superJournal`, which SQLite
// deletes once it has rolled the journal back (when it can reach it, and no journal it lists
// still names it).
inline std::string hotJournal(std::uint32_t pages, const std::string& superJournal) {
  const auto bigEndian = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  const std::string magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  constexpr std::uint32_t kPageSize = 4096;
  constexpr std::uint32_t kSectorSize = 512;
  std::string journal = magic + bigEndian(0) + bigEndian(0x5eed) + bigEndian(pages) +
                        bigEndian(kSectorSize) + bigEndian(kPageSize);
  journal.resize(kSectorSize, '\0');
  // The page of the lock byte, where SQLite puts a super-journal's record.
  constexpr std::uint32_t kLockBytePage = 0x40000000 / kPageSize + 1;
  std::uint32_t checksum = 0;
  for (const char letter : superJournal) {
    checksum += static_cast<std::uint32_t>(static_cast<signed char>(letter));
  }
  journal += bigEndian(kLockBytePage) + superJournal +
             bigEndian(static_cast<std::uint32_t>(superJournal.size())) + bigEndian(checksum) +
             magic;
  return journal;
}

} // namespace lmr::test
