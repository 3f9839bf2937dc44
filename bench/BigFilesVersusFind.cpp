// Our big-file search (through BigFilesSanitizer, as a scan runs it) against
// `find ROOT -type f -size +<min>c -printf '%s %A@ %p\n'` on the same warm tree.
//
//   bench_big_files [files] [runs]     (defaults: 200000 files, 7 runs)
//
// Builds a tree of `files` sparse files in nested folders under $TMPDIR (or /tmp), a few hundred
// of them big, of mixed kinds (by extension) and last read at mixed ages. Each tool runs once to
// warm the caches and to check that our hits equal find's list filtered by kind and age (with
// the daemon's own classification); then both run `runs` times, alternating. Prints each run's
// figures and the median of the per-run ratios (ours / find); the target is at most 0.6.
// Then `runs` scans are cancelled 50 ms after they began: each gives the time from the cancel to
// the scan's return, and the median and the maximum are printed; the target is at most 100 ms.

#include "BenchSupport.h"
#include "dispatch/WorkItem.h"
#include "models/FileClassification.h"
#include "platform/Platform.h"
#include "platform/TypeIdentifiers.h"
#include "platform/URL.h"
#include "platform/linux/LinuxBundle.h"
#include "sanitizers/BigFilesSanitizer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMinimumSize = 52'422'800;
constexpr int kTopFolders = 20;
constexpr int kMiddleFolders = 20;
constexpr long kBigEvery = 500; // one big file in this many: 400 of 200,000
constexpr std::time_t kDay = 86'400;
const char* const kExtensions[] = {"mov", "mp3", "jpg", "txt", "zip", "bin", "dat", "mp4"};
const std::vector<lmr::FileType> kWantedKinds = {lmr::FileType::movies, lmr::FileType::tracks,
                                                 lmr::FileType::photos};
constexpr lmr::FileLastOpenInterval kInterval = lmr::FileLastOpenInterval::daysAgo60;

void makeFile(const std::string& path, std::uint64_t size, std::optional<std::time_t> readAt) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  if (readAt) {
    const timespec times[2] = {{*readAt, 0}, {0, UTIME_OMIT}};
    if (futimens(fd, times) != 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  close(fd);
}

// top/middle/leaf folders, 20 files per leaf; every kBigEvery-th file is big, its extension and
// its last read (1 to 120 days ago) vary.
void buildTree(const std::string& root, long files) {
  const long leaves = std::max(1L, files / 20);
  const long leavesPerMiddle = std::max(1L, leaves / (kTopFolders * kMiddleFolders));
  const std::time_t now = std::time(nullptr);
  long made = 0;
  for (int top = 0; made < files; ++top) {
    for (int middle = 0; middle < kMiddleFolders && made < files; ++middle) {
      for (long leaf = 0; leaf < leavesPerMiddle && made < files; ++leaf) {
        const std::string folder = root + "/t" + std::to_string(top) + "/m" +
                                   std::to_string(middle) + "/l" + std::to_string(leaf);
        std::filesystem::create_directories(folder);
        for (int file = 0; file < 20 && made < files; ++file, ++made) {
          const char* extension = kExtensions[made % std::size(kExtensions)];
          const std::string path = folder + "/f" + std::to_string(file) + "." + extension;
          if (made % kBigEvery == 0) {
            const std::uint64_t size = kMinimumSize + 1 + static_cast<std::uint64_t>(made) * 4099;
            makeFile(path, size, now - (1 + (made / kBigEvery) % 120) * kDay);
          } else {
            makeFile(path, static_cast<std::uint64_t>((made * 7919) % 65536), std::nullopt);
          }
        }
      }
    }
  }
}

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Processor time (user and system) of this process, or of its waited-for children, in seconds:
// on a busy host the wall times depend on what else runs, these do not.
double processorSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto toSeconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// path -> size
using Hits = std::map<std::string, std::uint64_t>;

lmr::LMRPreferences searchPreferences() {
  lmr::LMRPreferences preferences;
  preferences.bigFilesMinSize = kMinimumSize;
  preferences.bigFilesSearchKinds = kWantedKinds;
  preferences.bigFilesLastOpenMoreThan = kInterval;
  return preferences;
}

Hits ourHits(const std::string& root) {
  lmr::BigFilesSanitizer sanitizer({lmr::URL::fileURL(root, true)});
  sanitizer.preferences = searchPreferences();
  Hits hits;
  for (const auto& file : sanitizer.bigFiles(nullptr).found) {
    hits[file->fileURL.path()] = file->fileSize;
  }
  return hits;
}

// Starts a scan, cancels its work item `after` into it, and gives the time from the cancel to
// the scan's return (negative when the scan ended before the cancel).
double cancelLatency(const std::string& root, std::chrono::milliseconds after) {
  lmr::BigFilesSanitizer sanitizer({lmr::URL::fileURL(root, true)});
  sanitizer.preferences = searchPreferences();
  const auto workItem = lmr::dispatch::WorkItem::make([] {});
  Clock::time_point returned;
  std::thread scan([&] {
    sanitizer.bigFiles(workItem);
    returned = Clock::now();
  });
  std::this_thread::sleep_for(after);
  const Clock::time_point cancelled = Clock::now();
  workItem->cancel();
  scan.join();
  return seconds(returned - cancelled);
}

// Runs find with an argument vector (no shell) and gives its output.
std::optional<std::string> runFind(const std::string& root) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> arguments{
      "find",    root,         "-type",
      "f",       "-size",      std::string("+").append(std::to_string(kMinimumSize)).append("c"),
      "-printf", "%s %A@ %p\n"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t length; (length = read(output[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(length));
  }
  close(output[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

// find's list, kept by the daemon's kind of each file and by its last read.
Hits filteredFind(const std::string& output) {
  const lmr::platform::TypeIdentifiers& types = *lmr::platform::Platform::current().typeIdentifiers;
  const double minimum = static_cast<double>(std::time(nullptr)) + lmr::rawValue(kInterval);
  Hits hits;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    const std::uint64_t size = std::strtoull(line.c_str(), nullptr, 10);
    const double read = std::strtod(line.c_str() + first + 1, nullptr);
    const std::string path = line.substr(second + 1);
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string extension = lmr::URL::fileURL(path).pathExtension();
    const auto kind = lmr::fileTypeFor(
        types.typeIdentifier(name, lmr::platform::ItemKind::regularFile), extension);
    if (read < minimum && kind &&
        std::find(kWantedKinds.begin(), kWantedKinds.end(), *kind) != kWantedKinds.end()) {
      hits[path] = size;
    }
  }
  return hits;
}

} // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (files <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [files] [runs]\n", argv[0]);
    return 2;
  }
  // The search classifies every file with the daemon's own extension table, as LMRd does.
  setenv("LMR_BUNDLE_DIR", LMR_RESOURCES_DIR, 0);
  lmr::platform::Platform::current().bundle =
      std::make_shared<lmr::platform::LinuxBundle>("LMRd", "");

  const std::string root = lmr::bench::makeTemporaryFolder("lmr-bench", 1);
  std::printf("building %ld files under %s ...\n", files, root.c_str());
  buildTree(root, files);

  // Warm-up, and the check that both see the same hits.
  const Hits ours = ourHits(root);
  const auto found = runFind(root);
  if (!found) {
    std::fprintf(stderr, "find failed\n");
    return 1;
  }
  const Hits theirs = filteredFind(*found);
  std::printf("cores: %u, hits: ours %zu, find filtered by kind and age %zu: %s\n",
              std::thread::hardware_concurrency(), ours.size(), theirs.size(),
              ours == theirs ? "equal" : "DIFFERENT");
  if (ours != theirs || ours.empty()) {
    return 1;
  }

  std::vector<double> ratios;
  for (int run = 0; run < runs; ++run) {
    const double ourProcessor = processorSeconds(RUSAGE_SELF);
    const auto ourStart = Clock::now();
    const Hits again = ourHits(root);
    const double ourSeconds = seconds(Clock::now() - ourStart);
    const double ourProcessorSeconds = processorSeconds(RUSAGE_SELF) - ourProcessor;
    const double findProcessor = processorSeconds(RUSAGE_CHILDREN);
    const auto findStart = Clock::now();
    const auto output = runFind(root);
    const double findSeconds = seconds(Clock::now() - findStart);
    const double findProcessorSeconds = processorSeconds(RUSAGE_CHILDREN) - findProcessor;
    if (again != ours || !output) {
      std::fprintf(stderr, "run %d: the search failed or changed\n", run + 1);
      return 1;
    }
    ratios.push_back(ourSeconds / findSeconds);
    std::printf("run %d: ours %.1f ms (processor %.1f ms), find %.1f ms (processor %.1f ms), "
                "ratio %.3f\n",
                run + 1, ourSeconds * 1000, ourProcessorSeconds * 1000, findSeconds * 1000,
                findProcessorSeconds * 1000, ratios.back());
  }
  std::printf("median ratio (ours / find): %.3f (target: at most 0.6)\n",
              lmr::bench::median(ratios));

  std::vector<double> latencies;
  for (int run = 0; run < runs; ++run) {
    latencies.push_back(cancelLatency(root, std::chrono::milliseconds(50)));
    std::printf("cancel run %d: the scan returned %.1f ms after the cancel\n", run + 1,
                latencies.back() * 1000);
  }
  std::printf("cancelled 50 ms into the scan: returned %.1f ms (median), %.1f ms (max) after "
              "the cancel (target: at most 100 ms)\n",
              lmr::bench::median(latencies) * 1000,
              *std::max_element(latencies.begin(), latencies.end()) * 1000);

  std::error_code error;
  std::filesystem::remove_all(root, error);
  return 0;
}
