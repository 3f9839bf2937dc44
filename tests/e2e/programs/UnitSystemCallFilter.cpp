// Runs a program under the system-call filter a systemd unit file names, as systemd would start
// it (PID 1 need not be systemd):
//
//   UnitSystemCallFilter UNIT_FILE PROGRAM [ARGUMENT...]
//
// The unit's SystemCallFilter= lines are applied in their order as systemd applies them: the
// first one that is not empty decides whether the list allows (then the always-permitted @default
// comes with it) or refuses what it names, later lines of the same kind add and those of the
// other kind ("~" before an allow list, none before a refuse list) take away, an empty one starts
// again. Groups are expanded by `systemd-analyze syscall-filter`, names made numbers by
// libseccomp, as systemd itself does; a name this machine's libseccomp does not know is left out
// by both. A refused call fails with SystemCallErrorNumber= (by name), or kills the process when
// the unit names none. Only the native architecture passes (SystemCallArchitectures=native). The
// filter is installed here and the program executed: it and everything it starts run under it.
// What the unit says that is not emulated (an errno given per call) ends the launcher with status
// 125 before the program runs, never with a filter other than the unit's.
#include <fcntl.h>
#include <seccomp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr int kCannotEmulate = 125;

[[noreturn]] void fail(const std::string& reason) {
  std::fprintf(stderr, "UnitSystemCallFilter: %s\n", reason.c_str());
  std::exit(kCannotEmulate);
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) {
    words.push_back(word);
  }
  return words;
}

// What `systemd-analyze syscall-filter` prints with no group named: every group, "@name" on a
// line of its own followed by its members indented, comments after "#".
std::string systemdGroupListing() {
  int output[2];
  if (::pipe(output) != 0) {
    fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  // It says on its error output that it lists no calls outside its groups, which is no fault.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char analyze[] = "systemd-analyze";
  char command[] = "syscall-filter";
  char noPager[] = "--no-pager";
  char* argv[] = {analyze, command, noPager, nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, analyze, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    fail(std::string("systemd-analyze cannot run: ") + std::strerror(spawned));
  }
  std::string listing;
  char buffer[4096];
  for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) != 0;) {
    if (count > 0) {
      listing.append(buffer, static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("systemd-analyze syscall-filter failed");
  }
  return listing;
}

std::map<std::string, std::vector<std::string>> systemdGroups() {
  std::map<std::string, std::vector<std::string>> groups;
  std::istringstream lines(systemdGroupListing());
  std::vector<std::string>* members = nullptr;
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty() || words.front().starts_with('#')) {
      continue;
    }
    if (line.starts_with('@')) {
      members = &groups[words.front()];
    } else if (members != nullptr) {
      members->push_back(words.front());
    }
  }
  return groups;
}

void expand(const std::string& name, const std::map<std::string, std::vector<std::string>>& groups,
            std::set<std::string>& calls, std::set<std::string>& expanded) {
  if (!name.starts_with('@')) {
    if (name.find(':') != std::string::npos) {
      fail("an errno given per call (" + name + ") is not emulated");
    }
    calls.insert(name);
    return;
  }
  const auto group = groups.find(name);
  if (group == groups.end()) {
    fail("systemd knows no group " + name);
  }
  if (expanded.insert(name).second) {
    for (const std::string& member : group->second) {
      expand(member, groups, calls, expanded);
    }
  }
}

int errnoNamed(const std::string& name) {
  for (int number = 1; number < 4096; ++number) {
    const char* known = ::strerrorname_np(number);
    if (known != nullptr && name == known) {
      return number;
    }
  }
  fail("no errno is named " + name);
}

struct UnitFilter {
  bool allowList = true;
  std::set<std::string> calls;
  // None: the unit names no errno, and a refused call kills the process.
  std::optional<int> errorNumber;
};

UnitFilter filterOfUnit(const std::string& path) {
  std::ifstream unit(path);
  if (!unit) {
    fail("cannot read " + path);
  }
  const auto groups = systemdGroups();
  std::optional<UnitFilter> filter;
  std::optional<int> errorNumber;
  for (std::string line; std::getline(unit, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    line.erase(0, start == std::string::npos ? line.size() : start);
    constexpr std::string_view kFilter = "SystemCallFilter=";
    constexpr std::string_view kErrorNumber = "SystemCallErrorNumber=";
    if (line.starts_with(kErrorNumber)) {
      const std::vector<std::string> words = wordsOf(line.substr(kErrorNumber.size()));
      errorNumber = words.empty() || words.front() == "kill"
                        ? std::nullopt
                        : std::optional<int>(errnoNamed(words.front()));
      continue;
    }
    if (!line.starts_with(kFilter)) {
      continue;
    }
    const std::string value = line.substr(kFilter.size());
    if (wordsOf(value).empty()) {
      filter.reset();
      continue;
    }
    const bool refuses = value.starts_with('~');
    std::set<std::string> named;
    std::set<std::string> expanded;
    for (const std::string& word : wordsOf(refuses ? value.substr(1) : value)) {
      expand(word, groups, named, expanded);
    }
    if (!filter) {
      filter = UnitFilter{!refuses, {}, std::nullopt};
      if (filter->allowList) {
        std::set<std::string> always;
        expand("@default", groups, filter->calls, always);
      }
    }
    for (const std::string& call : named) {
      if (refuses == filter->allowList) {
        filter->calls.erase(call);
      } else {
        filter->calls.insert(call);
      }
    }
  }
  if (!filter) {
    fail(path + " names no SystemCallFilter");
  }
  filter->errorNumber = errorNumber;
  return *filter;
}

void installFilter(const UnitFilter& filter) {
  const std::uint32_t refused =
      filter.errorNumber ? SCMP_ACT_ERRNO(static_cast<std::uint32_t>(*filter.errorNumber))
                         : SCMP_ACT_KILL_PROCESS;
  scmp_filter_ctx context = ::seccomp_init(filter.allowList ? refused : SCMP_ACT_ALLOW);
  if (context == nullptr) {
    fail("seccomp_init failed");
  }
  for (const std::string& call : filter.calls) {
    const int number = ::seccomp_syscall_resolve_name(call.c_str());
    // Names of other architectures resolve to pseudo-numbers that have no rule on this one.
    if (number == __NR_SCMP_ERROR || number < 0) {
      continue;
    }
    const int added =
        ::seccomp_rule_add(context, filter.allowList ? SCMP_ACT_ALLOW : refused, number, 0);
    if (added != 0) {
      fail("no rule for " + call + ": " + std::strerror(-added));
    }
  }
  if (const int loaded = ::seccomp_load(context); loaded != 0) {
    fail(std::string("seccomp_load: ") + std::strerror(-loaded));
  }
  ::seccomp_release(context);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fail("usage: UnitSystemCallFilter UNIT_FILE PROGRAM [ARGUMENT...]");
  }
  installFilter(filterOfUnit(argv[1]));
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "UnitSystemCallFilter: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
