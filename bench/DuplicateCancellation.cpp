// How soon a cancelled duplicate search gives up while it reads a big pair of equal files.
//
//   bench_duplicate_cancel [GiB per file] [runs]     (defaults: 3 GiB, 5 runs)
//
// Writes two equal files of the given size under $TMPDIR (or /tmp), runs the duplicate search
// over them once to the end, then `runs` times cancels it at a point of its digests spread
// over the time the whole search took, and prints the median and the longest time from the
// cancellation to the search's return. It aims at 100 ms. The files are removed at the end.

#include "BenchSupport.h"
#include "dispatch/WorkItem.h"
#include "models/LMRPreferences.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxBundle.h"
#include "sanitizers/DuplicateSanitizer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr double kTargetMilliseconds = 100;

void writeFile(const std::string& path, std::uint64_t size) {
  std::vector<char> block(kMiB);
  for (std::size_t index = 0; index < block.size(); ++index) {
    block[index] = static_cast<char>((index * 131 + index / 977) & 0xff);
  }
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
  }
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Runs the search; when `cancelAfter` is given, cancels it that long after its start and gives
// the time from the cancellation to its return.
Milliseconds search(const std::string& folder, std::size_t& sets,
                    std::optional<Clock::duration> cancelAfter) {
  lmr::DuplicateSanitizer sanitizer({lmr::URL::fileURL(folder, true)});
  sanitizer.preferences = lmr::LMRPreferences();
  sanitizer.preferences->excludeFromDuplicatesSearch.clear();
  const auto item = lmr::dispatch::WorkItem::make([] {});
  const Clock::time_point start = Clock::now();
  auto running = std::async(std::launch::async, [&] { return sanitizer.dups(item).found.size(); });
  if (!cancelAfter) {
    sets = running.get();
    return Clock::now() - start;
  }
  std::this_thread::sleep_until(start + *cancelAfter);
  const Clock::time_point cancelled = Clock::now();
  item->cancel();
  sets = running.get();
  return Clock::now() - cancelled;
}

} // namespace

int main(int argc, char** argv) {
  const double gibibytes = argc > 1 ? std::atof(argv[1]) : 3;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (gibibytes <= 0 || runs < 1) {
    std::fprintf(stderr, "usage: bench_duplicate_cancel [GiB per file > 0] [runs >= 1]\n");
    return 2;
  }
  setenv("LMR_BUNDLE_DIR", LMR_RESOURCES_DIR, 0);
  lmr::platform::Platform::current().bundle =
      std::make_shared<lmr::platform::LinuxBundle>("LMRd", "");

  const std::string folder = lmr::bench::makeTemporaryFolder("lmr-bench-cancel", 1);
  const auto size = static_cast<std::uint64_t>(gibibytes * 1024 * kMiB);
  writeFile(folder + "/first.bin", size);
  writeFile(folder + "/second.bin", size);
  std::printf("pair: 2 x %.2f GiB in %s\n", gibibytes, folder.c_str());

  std::size_t sets = 0;
  const Milliseconds whole = search(folder, sets, std::nullopt);
  std::printf("whole search: %.0f ms, %zu set(s)\n", whole.count(), sets);

  std::vector<double> latencies;
  double longest = 0;
  for (int run = 0; run < runs; ++run) {
    // From a tenth to nine tenths of the whole search.
    const auto after = std::chrono::duration_cast<Clock::duration>(
        whole * (0.1 + 0.8 * run / std::max(1, runs - 1)));
    const Milliseconds latency = search(folder, sets, after);
    std::printf("cancelled after %.0f ms: returned %.1f ms later, %zu set(s)\n",
                Milliseconds(after).count(), latency.count(), sets);
    latencies.push_back(latency.count());
    longest = std::max(longest, latency.count());
  }
  std::filesystem::remove_all(folder);
  const double middle = lmr::bench::median(latencies);
  std::printf("cancellation latency: median %.1f ms, longest %.1f ms (target %.0f ms)\n", middle,
              longest, kTargetMilliseconds);
  return longest <= kTargetMilliseconds ? 0 : 1;
}
