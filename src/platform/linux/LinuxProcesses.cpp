/*
 * Reads the process table from /proc through directory descriptors: forEachPid() lists the numeric
 * entries, readProcess() gathers uids, name and command line for one, and holds() checks whether a
 * process's cwd, root, exe or open descriptors lead to given files. holding() pairs each such
 * process with a pidfd taken before the examination, so later signals reach that process even if
 * its id is reused. Processes that end or cannot be read during a scan are skipped rather than
 * reported as errors.
 */
#include "platform/linux/LinuxProcesses.h"

#include "platform/DirHandle.h"

#include "platform/UniqueFd.h"
#include "platform/linux/SystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

namespace lmr::platform {

namespace {

// The folder `name` below `parentFd`, for listing and for *at calls through dirfd().
DirHandle openDirectoryAt(int parentFd, const char* name) {
  UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return nullptr;
  }
  DirHandle dir(::fdopendir(fd.get()));
  if (dir) {
    // fdopendir now owns the descriptor and closedir will close it; when fdopendir fails, the
    // UniqueFd still closes it.
    fd.release();
  }
  return dir;
}

std::optional<ProcessId> parsePid(std::string_view name) {
  ProcessId pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Rejects entries such as "self", "thread-self" or "12x", and zero.
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

std::optional<std::string> readAt(int dirFd, const char* name) {
  const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return std::nullopt;
  }
  std::string content;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    // Files under /proc may arrive in several pieces; EINTR retries, and any other error gives up.
    if (count > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0) {
      return content;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// The real and effective uid from the "Uid:" line of /proc/<pid>/status.
std::optional<std::pair<uid_t, uid_t>> uidsFrom(std::string_view status) {
  // The leading newline keeps the match at the start of a line; that line holds real, effective,
  // saved and filesystem uids, of which the first two are parsed: "Uid:\t1000\t0\t0\t0" gives
  // (1000, 0).
  constexpr std::string_view kKey = "\nUid:";
  const std::size_t key = status.find(kKey);
  if (key == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = status.substr(key + kKey.size());
  std::array<uid_t, 2> uids{};
  for (uid_t& uid : uids) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(start);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
    if (error != std::errc()) {
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  }
  return std::pair{uids[0], uids[1]};
}

std::optional<ProcessInfo> readProcess(int procFd, ProcessId pid) {
  const std::string pidName = std::to_string(pid);
  const UniqueFd dirFd(::openat(procFd, pidName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) {
    return std::nullopt;
  }
  const std::optional<std::string> status = readAt(dirFd.get(), "status");
  std::optional<std::string> name = readAt(dirFd.get(), "comm");
  // Any of the three files missing, as when the process ended between reads, drops the process.
  std::optional<std::string> commandLine = readAt(dirFd.get(), "cmdline");
  if (!status || !name || !commandLine) {
    return std::nullopt;
  }
  const auto uids = uidsFrom(*status);
  if (!uids) {
    return std::nullopt;
  }
  ProcessInfo info;
  info.pid = pid;
  info.realUid = uids->first;
  info.effectiveUid = uids->second;
  if (!name->empty() && name->back() == '\n') {
    name->pop_back();
  }
  info.name = std::move(*name);
  // cmdline separates arguments with NULs and ends with one: "ls\0-l\0" becomes "ls -l"; a kernel
  // thread's is empty.
  while (!commandLine->empty() && commandLine->back() == '\0') {
    commandLine->pop_back();
  }
  for (char& c : *commandLine) {
    if (c == '\0') {
      c = ' ';
    }
  }
  info.commandLine = std::move(*commandLine);
  return info;
}

// Calls `visit` with the fd of /proc and each pid listed there.
template <class Visit> void forEachPid(Visit&& visit) {
  const DirHandle dir = openDirectoryAt(AT_FDCWD, "/proc");
  if (!dir) {
    return;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (const std::optional<ProcessId> pid = parsePid(entry->d_name)) {
      // The descriptor passed is that of /proc itself, for the openat of each pid's folder.
      visit(::dirfd(dir.get()), *pid);
    }
  }
}

// Whether the file a link of /proc/<pid> leads to (examined through the link, which the kernel
// resolves to the open file itself, never by its path) is one of `files`.
bool leadsToOneOf(int dirFd, const char* link, const std::vector<FileIdentity>& files) {
  struct stat status {};
  // Flag 0 follows the link, so the identity is that of the file it leads to, not of the link.
  if (::fstatat(dirFd, link, &status, 0) != 0) {
    return false;
  }
  const FileIdentity identity{status.st_dev, status.st_ino};
  return std::find(files.begin(), files.end(), identity) != files.end();
}

bool holds(int procFd, ProcessId pid, const std::vector<FileIdentity>& files) {
  const std::string pidName = std::to_string(pid);
  const UniqueFd dirFd(::openat(procFd, pidName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) {
    return false;
  }
  for (const char* link : {"cwd", "root", "exe"}) {
    if (leadsToOneOf(dirFd.get(), link, files)) {
      return true;
    }
  }
  const DirHandle fdDir = openDirectoryAt(dirFd.get(), "fd");
  if (!fdDir) {
    return false;
  }
  while (const dirent* entry = ::readdir(fdDir.get())) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.') {
      continue;
    }
    if (leadsToOneOf(::dirfd(fdDir.get()), entry->d_name, files)) {
      return true;
    }
  }
  return false;
}

// A descriptor of the process `pid`, or none once it has ended.
UniqueFd openProcessHandle(ProcessId pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// 0 when the signal went to the process of `handle`, -1 with errno set otherwise.
long sendThroughHandle(int handle, int signal) {
  return ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
}

} // namespace

std::expected<ProgramOutput, std::error_code>
LinuxProcesses::run(const std::vector<std::string>& arguments) const {
  return spawnAndRead(arguments);
}

std::vector<ProcessInfo> LinuxProcesses::list() const {
  std::vector<ProcessInfo> processes;
  forEachPid([&](int procFd, ProcessId pid) {
    if (std::optional<ProcessInfo> info = readProcess(procFd, pid)) {
      processes.push_back(std::move(*info));
    }
  });
  return processes;
}

std::vector<HeldProcess> LinuxProcesses::holding(const std::vector<FileIdentity>& files) const {
  std::vector<HeldProcess> holders;
  // With no files to look for, /proc is not scanned at all.
  if (files.empty()) {
    return holders;
  }
  forEachPid([&](int procFd, ProcessId pid) {
    // Taken first: while the process still runs after the examination below, its id named it
    // all along, so what was read of /proc/<pid> was read of it.
    UniqueFd handle = openProcessHandle(pid);
    if (!handle || !holds(procFd, pid, files)) {
      return;
    }
    std::optional<ProcessInfo> info = readProcess(procFd, pid);
    // Signal 0 delivers nothing; it only confirms the process still exists after its entries were
    // read.
    if (info && sendThroughHandle(handle.get(), 0) == 0) {
      holders.push_back({std::move(*info), std::move(handle)});
    }
  });
  return holders;
}

std::error_code LinuxProcesses::signal(ProcessId pid, int signal) const {
  // Refuses pid 1 and below, since kill() with 0 or a negative id signals whole process groups or
  // every permitted process.
  if (pid <= 1) {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  if (::kill(pid, signal) != 0) {
    return lastError();
  }
  return {};
}

std::error_code LinuxProcesses::signal(const HeldProcess& process, int signal) const {
  if (process.info.pid <= 1) {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  // Goes through the pidfd, so the signal can only reach the process the handle was opened for.
  if (sendThroughHandle(process.handle.get(), signal) != 0) {
    return lastError();
  }
  return {};
}

ProcessId LinuxProcesses::currentProcessId() const {
  return ::getpid();
}

} // namespace lmr::platform
