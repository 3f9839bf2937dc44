/*
 * Implements the counting behind scan bounds. A ScanAllowance counts what one walk admits against
 * its own limit and, when given a PooledScan, draws each admitted file from it too. The PooledScan
 * records what it drew and passes each draw on to the shared ScanPool, so the pool's counts are
 * the sum over the scans still alive. After a walk, giveBackAllBut returns what the result does
 * not keep, and the PooledScan's destructor returns the rest.
 */
#include "sanitizers/ScanBounds.h"

#include "foundation/UidLogBudget.h"

#include <algorithm>
#include <string>

namespace lmr {

std::shared_ptr<ScanPool> ScanPool::forUntrustedPeers() {
  return std::make_shared<ScanPool>(ScanBounds::untrustedCollected);
}

// Both counters are raised first and checked after, so two threads racing near the limit never
// both see room. Example: with a limit of 2 files and the count at 1, two takes at once reach 2
// and 3; the second undoes its own addition and fails.
bool ScanPool::take(std::size_t pathBytes) {
  const std::size_t files = files_.fetch_add(1) + 1;
  const std::size_t bytes = pathBytes_.fetch_add(pathBytes) + pathBytes;
  if (files <= limit_.files && bytes <= limit_.pathBytes) {
    return true;
  }
  give(1, pathBytes);
  return false;
}

void ScanPool::give(std::size_t files, std::size_t pathBytes) {
  files_.fetch_sub(files);
  pathBytes_.fetch_sub(pathBytes);
}

PooledScan::~PooledScan() {
  pool_->give(files_.load(), pathBytes_.load());
}

bool PooledScan::take(std::size_t pathBytes) {
  if (!pool_->take(pathBytes)) {
    return false;
  }
  files_.fetch_add(1);
  pathBytes_.fetch_add(pathBytes);
  return true;
}

// Example: 10 files collected and 4 kept gives back 6. This scan's share and the pool both drop by
// 6. If kept exceeds collected, the result is 0 rather than a wrapped unsigned value.
void PooledScan::giveBackAllBut(const ScanAllowance& collected, const ScanAllowance& kept) {
  const std::size_t files = collected.files() - std::min(kept.files(), collected.files());
  const std::size_t pathBytes =
      collected.pathBytes() - std::min(kept.pathBytes(), collected.pathBytes());
  files_.fetch_sub(files);
  pathBytes_.fetch_sub(pathBytes);
  pool_->give(files, pathBytes);
}

bool ScanAllowance::admit(std::size_t pathBytes) {
  if (!full_.load(std::memory_order_relaxed)) {
    const std::size_t files = files_.fetch_add(1) + 1;
    const std::size_t bytes = pathBytes_.fetch_add(pathBytes) + pathBytes;
    // The pool is asked last, only once this scan's own limit holds, so a file this scan refuses
    // never takes room from the pool.
    if (files <= limit_.files && bytes <= limit_.pathBytes &&
        (pool_ == nullptr || pool_->take(pathBytes))) {
      return true;
    }
    // Given back, so that what was taken is what the counts say; from now on nothing is taken.
    files_.fetch_sub(1);
    pathBytes_.fetch_sub(pathBytes);
    full_.store(true, std::memory_order_relaxed);
  }
  leaveOut(pathBytes);
  return false;
}

void ScanAllowance::leaveOut(std::size_t pathBytes) {
  leftOutFiles_.fetch_add(1, std::memory_order_relaxed);
  leftOutPathBytes_.fetch_add(pathBytes, std::memory_order_relaxed);
}

namespace {

std::string scanPoolText(const ScanBounds& bounds) {
  if (!bounds.pool) {
    return "";
  }
  const ScanLimit limit = bounds.pool->pool().limit();
  return "; all such scans together hold at most " + std::to_string(limit.files) + " files with " +
         std::to_string(limit.pathBytes) + " bytes of paths";
}

} // namespace

void logLeftOut(std::string_view scan, const ScanBounds& bounds, const ScanAllowance& collected,
                const ScanAllowance* kept) {
  const std::uint64_t files = collected.leftOutFiles() + (kept ? kept->leftOutFiles() : 0);
  const std::uint64_t bytes = collected.leftOutPathBytes() + (kept ? kept->leftOutPathBytes() : 0);
  // Nothing was refused by either allowance, so no line is written.
  if (files == 0) {
    return;
  }
  // Said even when the uid's own lines are being left out: it tells what its result lacks.
  logSummaryOfUidsWork(
      std::string(scan) + " left out: " + std::to_string(files) + " files, " +
      std::to_string(bytes) + " bytes of paths (a scan for an untrusted user collects at most " +
      std::to_string(bounds.collected.files) + " files with " +
      std::to_string(bounds.collected.pathBytes) + " bytes of paths and keeps at most " +
      std::to_string(bounds.kept.files) + " files with " + std::to_string(bounds.kept.pathBytes) +
      " bytes of paths" + scanPoolText(bounds) + ")");
}

} // namespace lmr
