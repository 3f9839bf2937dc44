// Our deep size of a warm tree against `du -s --apparent-size -B1` on the same tree.
//
//   bench_size_below [files] [runs] [levels]     (defaults: 200000 files, 7 runs, 0 levels)
//
// Builds a tree of `files` files in nested folders under $TMPDIR (or /tmp), below `levels`
// folders one in the other (a tree deep in a home: 18 levels and 40,000 files), walks it once with
// each tool to warm the caches, then times both `runs` times, alternating, and prints each
// run's figures and the median of the per-run ratios (ours / du). The tree is removed at the
// end. The files are sparse: their logical sizes vary, their blocks cost nothing.

#include "BenchSupport.h"
#include "platform/URL.h"
#include "platform/linux/LinuxFileSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTopFolders = 20;
constexpr int kMiddleFolders = 20;

// top/middle/leaf folders, the files spread evenly over the leaves.
void buildTree(const std::string& root, long files) {
  const long leaves = std::max(1L, files / 20);
  const long leavesPerMiddle = std::max(1L, leaves / (kTopFolders * kMiddleFolders));
  long made = 0;
  for (int top = 0; made < files; ++top) {
    for (int middle = 0; middle < kMiddleFolders && made < files; ++middle) {
      for (long leaf = 0; leaf < leavesPerMiddle && made < files; ++leaf) {
        const std::string folder = root + "/t" + std::to_string(top) + "/m" +
                                   std::to_string(middle) + "/l" + std::to_string(leaf);
        std::filesystem::create_directories(folder);
        for (int file = 0; file < 20 && made < files; ++file, ++made) {
          const std::string path = folder + "/f" + std::to_string(file);
          const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0 || ftruncate(fd, (made * 7919) % 65536) != 0) {
            std::perror(path.c_str());
            std::exit(1);
          }
          close(fd);
        }
      }
    }
  }
}

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Runs du with an argument vector (no shell) and gives its figure.
std::optional<unsigned long long> runDu(const std::string& root) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> arguments{"du", "-s", "--apparent-size", "-B1", root};
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "du", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string text;
  char buffer[256];
  for (ssize_t length; (length = read(output[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(length));
  }
  close(output[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

} // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const int levels = argc > 3 ? std::atoi(argv[3]) : 0;
  if (files <= 0 || runs <= 0 || levels < 0) {
    std::fprintf(stderr, "usage: %s [files] [runs] [levels]\n", argv[0]);
    return 2;
  }
  const std::string root = lmr::bench::makeTemporaryFolder("lmr-bench", 1);
  std::string bottom = root;
  for (int level = 0; level < levels; ++level) {
    bottom += "/s" + std::to_string(level);
  }
  std::printf("building %ld files below %d levels under %s ...\n", files, levels, root.c_str());
  buildTree(bottom, files);
  const lmr::URL folder = lmr::URL::fileURL(root, true);
  const lmr::platform::LinuxFileSystem fileSystem;

  // Warm-up: both tools meet a tree already in the caches.
  const auto warm = fileSystem.sizeBelow(folder);
  const auto duWarm = runDu(root);
  if (!warm || !duWarm) {
    std::fprintf(stderr, "cannot measure the tree\n");
    return 1;
  }
  std::printf("cores: %u, entries: %llu, our bytes (files): %llu, du bytes (with folders): %llu\n",
              std::thread::hardware_concurrency(), static_cast<unsigned long long>(warm->entries),
              static_cast<unsigned long long>(warm->bytes), *duWarm);

  std::vector<double> ratios;
  for (int run = 0; run < runs; ++run) {
    const auto ourStart = Clock::now();
    const auto ours = fileSystem.sizeBelow(folder);
    const double ourSeconds = seconds(Clock::now() - ourStart);
    const auto duStart = Clock::now();
    const auto du = runDu(root);
    const double duSeconds = seconds(Clock::now() - duStart);
    if (!ours || !du || ours->bytes != warm->bytes) {
      std::fprintf(stderr, "run %d: the measurement failed or changed\n", run + 1);
      return 1;
    }
    ratios.push_back(ourSeconds / duSeconds);
    std::printf("run %d: ours %.1f ms, du %.1f ms, ratio %.3f\n", run + 1, ourSeconds * 1000,
                duSeconds * 1000, ratios.back());
  }
  const double median = lmr::bench::median(ratios);
  std::printf("median ratio (ours / du): %.3f\n", median);

  std::error_code error;
  std::filesystem::remove_all(root, error);
  return 0;
}
