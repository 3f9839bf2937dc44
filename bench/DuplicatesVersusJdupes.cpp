// Our duplicate search against `jdupes -r` and `rmlint` on the same warm tree.
//
//   bench_duplicates [files] [runs]     (defaults: 52000 files, 5 runs)
//
// Builds a tree of `files` files (at least 2 GiB) under $TMPDIR (or /tmp): one fifth of them
// duplicates in sets of two to four, about three in twenty in groups of files of one size but
// different content (half of them differing only in their last bytes), the rest of random
// sizes, with a few files of tens of MiB among each kind. Runs each tool once to warm the caches
// and to collect its sets, checks that our sets equal jdupes's (and says whether rmlint's do),
// then times the three tools `runs` times, in turn, and prints the median wall time of each and
// the ratios. The tree is removed at the end. Exits 1 when the sets differ.
//
// jdupes and rmlint must be installed (bench/run-duplicates.sh installs them).

#include "BenchSupport.h"
#include "models/LMRPreferences.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxBundle.h"
#include "sanitizers/DuplicateSanitizer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using FileSets = std::set<std::set<std::string>>;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr int kTopFolders = 40;
constexpr int kSubFolders = 26;
constexpr const char* kExtensions[] = {".jpg", ".txt", ".mp3", ".pdf", ".dat", ".mov"};

// SplitMix64: fast, and the same seed always gives the same bytes.
class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
  std::uint64_t state_;
};

// One file to write: its content is the stream of `seed`, except that the last `tailSize`
// bytes come from `tailSeed`.
struct FileSpec {
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
  std::uint64_t tailSeed = 0;
  std::uint64_t tailSize = 0;
};

// Log-uniform between 1 KiB and 256 KiB: many small files, a mean of about 46 KiB.
std::uint64_t randomSize(Random& random) {
  const double low = std::log(static_cast<double>(kKiB));
  const double high = std::log(static_cast<double>(256 * kKiB));
  return static_cast<std::uint64_t>(std::exp(low + random.unit() * (high - low)));
}

// Group sizes of two to four adding up to `files` exactly.
std::vector<int> groupSizes(Random& random, long files) {
  std::vector<int> groups;
  long left = files;
  while (left > 0) {
    int size = 2 + static_cast<int>(random.below(3));
    if (left - size == 1) {
      size = size == 4 ? 3 : size + 1;
    }
    size = static_cast<int>(std::min<long>(size, left));
    groups.push_back(size);
    left -= size;
  }
  return groups;
}

std::vector<FileSpec> planFiles(long files) {
  Random random(20240613);
  std::vector<FileSpec> specs;
  std::uint64_t seed = 1;
  // Duplicates: one fifth of the files; the first few sets are big files.
  const std::vector<int> duplicateSets = groupSizes(random, files / 5);
  for (std::size_t set = 0; set < duplicateSets.size(); ++set) {
    const std::uint64_t size = set < 4 ? (16 + random.below(17)) * kMiB : randomSize(random);
    const std::uint64_t content = seed++;
    for (int copy = 0; copy < duplicateSets[set]; ++copy) {
      specs.push_back({size, content, 0, 0});
    }
  }
  // Same size, other content: half random throughout, half sharing all but their last 64 bytes.
  const std::vector<int> sameSizeGroups = groupSizes(random, files * 3 / 20);
  for (std::size_t group = 0; group < sameSizeGroups.size(); ++group) {
    const std::uint64_t size = group < 2 ? 24 * kMiB : randomSize(random);
    const bool lateDifference = group % 2 == 1;
    const std::uint64_t prefix = seed++;
    for (int member = 0; member < sameSizeGroups[group]; ++member) {
      if (lateDifference) {
        specs.push_back({size, prefix, seed++, 64});
      } else {
        specs.push_back({size, seed++, 0, 0});
      }
    }
  }
  while (static_cast<long>(specs.size()) < files) {
    specs.push_back({randomSize(random), seed++, 0, 0});
  }
  // Spread every kind over the whole tree.
  for (std::size_t index = specs.size() - 1; index > 0; --index) {
    std::swap(specs[index], specs[random.below(index + 1)]);
  }
  return specs;
}

void fill(std::vector<char>& buffer, std::uint64_t begin, std::uint64_t end, std::uint64_t seed) {
  Random random(seed);
  for (std::uint64_t offset = begin; offset < end; offset += 8) {
    const std::uint64_t word = random.next();
    std::memcpy(buffer.data() + offset, &word, std::min<std::uint64_t>(8, end - offset));
  }
}

std::uint64_t buildTree(const std::string& tree, const std::vector<FileSpec>& specs) {
  std::vector<char> buffer;
  std::uint64_t total = 0;
  for (int top = 0; top < kTopFolders; ++top) {
    for (int sub = 0; sub < kSubFolders; ++sub) {
      std::filesystem::create_directories(tree + "/t" + std::to_string(top) + "/s" +
                                          std::to_string(sub));
    }
  }
  for (std::size_t index = 0; index < specs.size(); ++index) {
    const FileSpec& spec = specs[index];
    const std::string path = tree + "/t" + std::to_string(index % kTopFolders) + "/s" +
                             std::to_string(index / kTopFolders % kSubFolders) + "/f" +
                             std::to_string(index) + kExtensions[index % std::size(kExtensions)];
    buffer.resize(spec.size);
    fill(buffer, 0, spec.size - spec.tailSize, spec.seed);
    if (spec.tailSize > 0) {
      fill(buffer, spec.size - spec.tailSize, spec.size, spec.tailSeed);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, buffer.data(), spec.size) != static_cast<ssize_t>(spec.size)) {
      std::perror(path.c_str());
      std::exit(1);
    }
    close(fd);
    total += spec.size;
  }
  return total;
}

// Groups of lines separated by blank lines, as jdupes and rmlint's fdupes output write them.
FileSets readGroups(const std::string& file) {
  FileSets sets;
  std::ifstream input(file);
  std::set<std::string> group;
  std::string line;
  while (std::getline(input, line)) {
    if (line.empty()) {
      if (group.size() > 1) {
        sets.insert(group);
      }
      group.clear();
    } else {
      group.insert(line);
    }
  }
  if (group.size() > 1) {
    sets.insert(group);
  }
  return sets;
}

// Runs the program with standard output into `output`; fails the benchmark when it cannot.
void run(const std::vector<std::string>& arguments, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    std::fprintf(stderr, "%s did not run\n", argv[0]);
    std::exit(1);
  }
}

FileSets ourSets(const std::string& tree) {
  lmr::DuplicateSanitizer sanitizer({lmr::URL::fileURL(tree, true)});
  sanitizer.preferences = lmr::LMRPreferences();
  // jdupes excludes nothing.
  sanitizer.preferences->excludeFromDuplicatesSearch.clear();
  const auto found = sanitizer.dups(nullptr).found;
  FileSets sets;
  for (const auto& duplicate : found) {
    std::set<std::string> members;
    for (const auto& member : duplicate->dups) {
      members.insert(member->fileURL.path());
    }
    sets.insert(std::move(members));
  }
  return sets;
}

// The host's one-minute load average: the tools share the processors with whatever else runs.
std::string loadAverage() {
  std::ifstream input("/proc/loadavg");
  std::string minute;
  input >> minute;
  return minute.empty() ? "unknown" : minute;
}

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t memberCount(const FileSets& sets) {
  std::size_t count = 0;
  for (const auto& set : sets) {
    count += set.size();
  }
  return count;
}

} // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 52000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (files < 10 || runs < 1) {
    std::fprintf(stderr, "usage: bench_duplicates [files >= 10] [runs >= 1]\n");
    return 2;
  }
  // The search classifies every file with the daemon's own extension table, as LMRd does.
  setenv("LMR_BUNDLE_DIR", LMR_RESOURCES_DIR, 0);
  lmr::platform::Platform::current().bundle =
      std::make_shared<lmr::platform::LinuxBundle>("LMRd", "");

  const std::string folder = lmr::bench::makeTemporaryFolder("lmr-bench", 1);
  const std::string tree = folder + "/tree";
  const std::string jdupesOutput = folder + "/jdupes.txt";
  const std::string rmlintOutput = folder + "/rmlint.txt";
  const std::vector<std::string> jdupes{"jdupes", "-r", "-q", tree};
  const std::vector<std::string> rmlint{"rmlint", "-T", "df", "-o", "fdupes:" + rmlintOutput, tree};

  const std::uint64_t bytes = buildTree(tree, planFiles(files));
  std::printf("tree: %ld files, %.2f GiB, in %s\n", files,
              static_cast<double>(bytes) / (1024.0 * kMiB), tree.c_str());

  // The warm-up runs give the sets that are compared.
  const FileSets ours = ourSets(tree);
  run(jdupes, jdupesOutput);
  run(rmlint, "/dev/null");
  const FileSets theirs = readGroups(jdupesOutput);
  const FileSets rmlints = readGroups(rmlintOutput);
  std::printf("sets: ours %zu (%zu files), jdupes %zu (%zu files), rmlint %zu (%zu files)\n",
              ours.size(), memberCount(ours), theirs.size(), memberCount(theirs), rmlints.size(),
              memberCount(rmlints));
  const bool equal = ours == theirs;
  std::printf("our sets equal jdupes's: %s; rmlint's: %s\n", equal ? "yes" : "NO",
              ours == rmlints ? "yes" : "no");

  std::vector<double> ourTimes;
  std::vector<double> jdupesTimes;
  std::vector<double> rmlintTimes;
  for (int round = 0; round < runs; ++round) {
    ourTimes.push_back(seconds([&] { ourSets(tree); }));
    jdupesTimes.push_back(seconds([&] { run(jdupes, jdupesOutput); }));
    rmlintTimes.push_back(seconds([&] { run(rmlint, "/dev/null"); }));
    std::printf("run %d: ours %.3f s, jdupes %.3f s, rmlint %.3f s\n", round + 1, ourTimes.back(),
                jdupesTimes.back(), rmlintTimes.back());
  }
  const double ourMedian = lmr::bench::median(ourTimes);
  const double jdupesMedian = lmr::bench::median(jdupesTimes);
  const double rmlintMedian = lmr::bench::median(rmlintTimes);
  std::printf("median: ours %.3f s, jdupes %.3f s, rmlint %.3f s (%u processors, load %s)\n",
              ourMedian, jdupesMedian, rmlintMedian, std::thread::hardware_concurrency(),
              loadAverage().c_str());
  std::printf("ratio: ours / jdupes %.2f, ours / rmlint %.2f\n", ourMedian / jdupesMedian,
              ourMedian / rmlintMedian);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return equal ? 0 : 1;
}
