#pragma once

// What every benchmark program needs: a fresh folder to work in, the median of its runs, the
// daemon started against a root of its own and a connection to its socket.

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace lmr::bench {

// Starts LMRd at `executable` with LMR_ROOT=`root`, the caller's environment without its LMR_
// variables plus `added`, and its output in <root>/LMRd-output.txt, out of the way of the
// figures. Gives its process id, or -1 when it could not be started.
inline pid_t startDaemon(const std::string& executable, const std::string& root,
                         const std::vector<std::string>& added = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("LMR_")) {
      environment.emplace_back(*entry);
    }
  }
  environment.push_back("LMR_ROOT=" + root);
  environment.insert(environment.end(), added.begin(), added.end());
  std::vector<char*> pointers;
  for (std::string& entry : environment) {
    pointers.push_back(entry.data());
  }
  pointers.push_back(nullptr);
  std::string program = executable;
  char* argv[] = {program.data(), nullptr};
  const std::string output = root + "/LMRd-output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// A new folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp); the program ends with `failureStatus`
// when none can be made.
inline std::string makeTemporaryFolder(std::string_view prefix, int failureStatus) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(failureStatus);
  }
  return pattern;
}

// The middle value; the mean of the two middle ones for an even count. `values` is not empty.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A connection to the Unix socket at `path`, or -1.
inline int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace lmr::bench
