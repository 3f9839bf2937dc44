/*
 * Folds purge run summaries into one row per group name for the cleaning history reply, then turns
 * the rows into JSON. cleanHistoryTable keeps rows in first-seen order and overwrites the last
 * size and time with each later run. It adds sizes with saturating sums, then adds the pruned
 * totals and replaces the Memory total with physical memory. cleaningHistoryParameters only
 * serialises the result.
 */
#include "daemon/CleanHistory.h"

#include "foundation/RemoteMessageKey.h"
#include "foundation/ScanGroupName.h"

#include <limits>
#include <map>

namespace lmr {

namespace {

constexpr std::int64_t maxBytes = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Two 64-bit values overflow only when both have b's sign, so that sign picks the bound:
    // maxBytes + 1 gives maxBytes.
    return b < 0 ? std::numeric_limits<std::int64_t>::min() : maxBytes;
  }
  return sum;
}

} // namespace

std::vector<CleanHistory> cleanHistoryTable(const std::vector<PurgeRunSummary>& purges,
                                            const std::map<std::string, std::int64_t>& pruned,
                                            const std::function<std::uint64_t()>& physicalMemory) {
  std::vector<CleanHistory> table;
  std::map<std::string, std::size_t> indexByName;
  for (const PurgeRunSummary& purge : purges) {
    if (!purge.name) {
      continue;
    }
    const Date created = purge.created.value_or(Date{});
    // Purges A, B, A give A row 0 and B row 1; the second A then updates row 0.
    const auto [index, isNew] = indexByName.try_emplace(*purge.name, table.size());
    if (isNew) {
      table.push_back(CleanHistory{*purge.name, purge.size, purge.size, created});
      continue;
    }
    CleanHistory& entry = table[index->second];
    entry.lastCleanedBytes = purge.size;
    entry.totalCleanedBytes = saturatingSum(entry.totalCleanedBytes, purge.size);
    entry.lastCleanedTimestamp = created;
  }
  // Pruned bytes of a group that has no kept purge make no row.
  for (CleanHistory& entry : table) {
    if (const auto sum = pruned.find(entry.name); sum != pruned.end()) {
      entry.totalCleanedBytes = saturatingSum(entry.totalCleanedBytes, sum->second);
    }
  }
  const auto memory = indexByName.find(std::string(rawValue(ScanGroupName::memory)));
  if (memory != indexByName.end()) {
    // Called only when a Memory row exists; a size above the int64 range is held at maxBytes.
    const std::uint64_t total = physicalMemory();
    table[memory->second].totalCleanedBytes =
        total > static_cast<std::uint64_t>(maxBytes) ? maxBytes : static_cast<std::int64_t>(total);
  }
  return table;
}

nlohmann::json cleaningHistoryParameters(const std::vector<CleanHistory>& table,
                                         const std::optional<Date>& lastCompleteClean) {
  namespace Key = RemoteMessageKey::CleanHistory;
  nlohmann::json modules = nlohmann::json::array();
  for (const CleanHistory& entry : table) {
    modules.push_back(
        {{Key::moduleName, entry.name},
         {Key::lastCleanedBytes, entry.lastCleanedBytes},
         {Key::totalCleanedBytes, entry.totalCleanedBytes},
         {Key::lastCleanedTimestamp, entry.lastCleanedTimestamp.timeIntervalSince1970}});
  }
  nlohmann::json parameters = {{Key::modules, std::move(modules)}};
  if (lastCompleteClean) {
    parameters[std::string(Key::lastCompleteCleanTimestamp)] =
        lastCompleteClean->timeIntervalSince1970;
  }
  return parameters;
}

} // namespace lmr
