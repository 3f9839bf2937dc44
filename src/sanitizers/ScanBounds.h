#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lmr {

// At most how many files, and how many bytes of their paths, a scan takes in.
struct ScanLimit {
  std::size_t files = 0;
  std::size_t pathBytes = 0;
};

class ScanAllowance;

// Files and bytes of paths that several scans draw from together: what all the scans made for
// untrusted peers may hold at once, however many uids ask. Thread-safe.
class ScanPool {
public:
  explicit ScanPool(ScanLimit limit) : limit_(limit) {}
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // As much as one scan of an untrusted peer may collect: many such scans at once hold no more
  // than one.
  static std::shared_ptr<ScanPool> forUntrustedPeers();

  ScanLimit limit() const { return limit_; }
  // Takes one file with `pathBytes` bytes of path; false, taking nothing, past the limit.
  bool take(std::size_t pathBytes);
  void give(std::size_t files, std::size_t pathBytes);
  std::size_t files() const { return files_.load(); }
  std::size_t pathBytes() const { return pathBytes_.load(); }

private:
  const ScanLimit limit_;
  std::atomic<std::size_t> files_{0};
  std::atomic<std::size_t> pathBytes_{0};
};

// What one scan holds of a pool: taken file by file as its walks collect, brought down to what
// its results keep once a walk's files are gone, and given back when it goes (with the last copy
// of the scan's bounds, once its result is stored and its reply made).
class PooledScan {
public:
  explicit PooledScan(std::shared_ptr<ScanPool> pool) : pool_(std::move(pool)) {}
  PooledScan(const PooledScan&) = delete;
  PooledScan& operator=(const PooledScan&) = delete;
  ~PooledScan();

  const ScanPool& pool() const { return *pool_; }
  bool take(std::size_t pathBytes);
  // Gives back what a walk collected (`collected`) beyond what its result keeps (`kept`).
  void giveBackAllBut(const ScanAllowance& collected, const ScanAllowance& kept);

private:
  std::shared_ptr<ScanPool> pool_;
  std::atomic<std::size_t> files_{0};
  std::atomic<std::size_t> pathBytes_{0};
};

// What a duplicates or big-files scan made for an untrusted peer holds at most: the files its
// walk collects (what the daemon holds while the scan runs) and the files its result keeps
// (what goes into the reply and the store). A real home stays far below both; a tree made to
// hold thousands of copies behind paths of 4 KiB each does not, and what is past the bounds is
// left out, with a log line saying how much. With a pool, what it collects is also taken from
// what it shares with the other scans of the pool, so that scans of many uids at once hold no
// more than the pool: what finds the pool spent is left out too.
struct ScanBounds {
  ScanLimit collected;
  ScanLimit kept;
  std::shared_ptr<PooledScan> pool;

  // Some 200,000 files of a home's usual path length are collected, 50,000 kept, whatever the
  // home looks like; a result whose paths are of 4 KiB each keeps some 2,000 files.
  static constexpr ScanLimit untrustedCollected{200'000, 32u << 20};
  static ScanBounds forUntrustedPeer(std::shared_ptr<ScanPool> pool = nullptr) {
    return {untrustedCollected,
            {50'000, 8u << 20},
            pool ? std::make_shared<PooledScan>(std::move(pool)) : nullptr};
  }
};

// Counts what a scan takes in against one limit, and what it leaves out past it: once a file
// did not fit, no later one is taken either, so what is kept is what came first. Thread-safe:
// the walks that ask run on several threads at once.
class ScanAllowance {
public:
  // With a pool, what is taken in is taken from it too.
  explicit ScanAllowance(ScanLimit limit, PooledScan* pool = nullptr)
      : limit_(limit), pool_(pool) {}
  ScanAllowance(const ScanAllowance&) = delete;
  ScanAllowance& operator=(const ScanAllowance&) = delete;

  // Whether a file whose path has `pathBytes` bytes may be taken in; counted either way.
  bool admit(std::size_t pathBytes);

  // A file taken in before is left out after all: counted as such, its room not given back.
  void leaveOut(std::size_t pathBytes);

  std::uint64_t leftOutFiles() const { return leftOutFiles_.load(); }
  std::uint64_t leftOutPathBytes() const { return leftOutPathBytes_.load(); }
  // What was taken in.
  std::size_t files() const { return files_.load(); }
  std::size_t pathBytes() const { return pathBytes_.load(); }

private:
  const ScanLimit limit_;
  PooledScan* const pool_;
  std::atomic<bool> full_{false};
  std::atomic<std::size_t> files_{0};
  std::atomic<std::size_t> pathBytes_{0};
  std::atomic<std::uint64_t> leftOutFiles_{0};
  std::atomic<std::uint64_t> leftOutPathBytes_{0};
};

// Logs, when anything was left out, "<scan> left out: N files, M bytes of paths (...)" with the
// sum of what both allowances left out, and the bounds (the pool's too, when there is one); within
// the log's share for such summaries (logSummaryOfUidsWork), so it is said even after the uid's own
// lines were left out.
void logLeftOut(std::string_view scan, const ScanBounds& bounds, const ScanAllowance& collected,
                const ScanAllowance* kept = nullptr);

} // namespace lmr
