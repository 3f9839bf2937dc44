#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lmr {

// At most how many files, and how many bytes of their paths, a scan takes in.
struct ScanLimit {
  std::size_t files = 0;
  std::size_t pathBytes = 0;
};

// What a duplicates or big-files scan made for an untrusted peer holds at most: the files its
// walk collects (what the daemon holds while the scan runs) and the files its result keeps
// (what goes into the reply and the store). A real home stays far below both; a tree made to
// hold thousands of copies behind paths of 4 KiB each does not, and what is past the bounds is
// left out, with a log line saying how much.
struct ScanBounds {
  ScanLimit collected;
  ScanLimit kept;

  // Some 200,000 files of a home's usual path length are collected, 50,000 kept, whatever the
  // home looks like; a result whose paths are of 4 KiB each keeps some 2,000 files.
  static constexpr ScanBounds forUntrustedPeer() {
    return {{200'000, 32u << 20}, {50'000, 8u << 20}};
  }
};

// Counts what a scan takes in against one limit, and what it leaves out past it: once a file
// did not fit, no later one is taken either, so what is kept is what came first. Thread-safe:
// the walks that ask run on several threads at once.
class ScanAllowance {
public:
  explicit ScanAllowance(ScanLimit limit) : limit_(limit) {}
  ScanAllowance(const ScanAllowance&) = delete;
  ScanAllowance& operator=(const ScanAllowance&) = delete;

  // Whether a file whose path has `pathBytes` bytes may be taken in; counted either way.
  bool admit(std::size_t pathBytes);

  // A file taken in before is left out after all: counted as such, its room not given back.
  void leaveOut(std::size_t pathBytes);

  std::uint64_t leftOutFiles() const { return leftOutFiles_.load(); }
  std::uint64_t leftOutPathBytes() const { return leftOutPathBytes_.load(); }

private:
  const ScanLimit limit_;
  std::atomic<bool> full_{false};
  std::atomic<std::size_t> files_{0};
  std::atomic<std::size_t> pathBytes_{0};
  std::atomic<std::uint64_t> leftOutFiles_{0};
  std::atomic<std::uint64_t> leftOutPathBytes_{0};
};

// Logs, when anything was left out, "<scan> left out: N files, M bytes of paths (...)" with the
// sum of what both allowances left out, and the bounds; within the log's share for such summaries
// (logSummaryOfUidsWork), so it is said even after the uid's own lines were left out.
void logLeftOut(std::string_view scan, const ScanBounds& bounds, const ScanAllowance& collected,
                const ScanAllowance* kept = nullptr);

} // namespace lmr
