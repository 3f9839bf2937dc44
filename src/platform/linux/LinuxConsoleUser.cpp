#include "platform/linux/LinuxConsoleUser.h"

#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <utmpx.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace lmr::platform {

namespace {

// logind's files are a few hundred bytes; anything far larger is not one of them.
constexpr std::size_t maxStateFile = 64 * 1024;
// Ten thousand login records, far more than any machine keeps.
constexpr std::size_t maxLoginRecords = 10'000;

constexpr std::string_view loginWindow = "loginwindow";
constexpr std::array<std::string_view, 3> graphicalTypes = {"x11", "wayland", "mir"};

// The whole of a small file, or none when it cannot be read or is too large.
std::optional<std::string> readSmallFile(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) {
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::nullopt;
    }
    if (count == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > maxStateFile) {
      return std::nullopt;
    }
  }
}

// logind's "KEY=VALUE" lines; comments and other lines are skipped.
using StateFile = std::map<std::string, std::string, std::less<>>;

std::optional<StateFile> readStateFile(const std::string& path) {
  const std::optional<std::string> content = readSmallFile(path);
  if (!content) {
    return std::nullopt;
  }
  StateFile entries;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
      continue;
    }
    entries.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return entries;
}

std::string_view valueOf(const StateFile& entries, std::string_view key) {
  const auto found = entries.find(key);
  return found == entries.end() ? std::string_view() : std::string_view(found->second);
}

bool isGraphical(const StateFile& session) {
  const std::string_view type = valueOf(session, "TYPE");
  return std::find(graphicalTypes.begin(), graphicalTypes.end(), type) != graphicalTypes.end();
}

// Who a graphical session puts at the console: its user, or the login window for a greeter.
// None for a background or manager session, and for a name that is no account name.
std::optional<std::string> consoleNameOf(const StateFile& session) {
  if (!isGraphical(session)) {
    return std::nullopt;
  }
  const std::string_view sessionClass = valueOf(session, "CLASS");
  if (sessionClass == "greeter") {
    return std::string(loginWindow);
  }
  const std::string_view user = valueOf(session, "USER");
  if ((sessionClass.empty() || sessionClass == "user") && Accounts::isPlainAccountName(user)) {
    return std::string(user);
  }
  return std::nullopt;
}

std::vector<std::string> sessionIds(const std::string& sessionsFolder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(sessionsFolder.c_str()), ::closedir);
  std::vector<std::string> ids;
  if (!folder) {
    return ids;
  }
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    // "<id>.ref" files are logind's reference pipes, not session state.
    if (Accounts::isPlainAccountName(name) && name.find('.') == std::string_view::npos) {
      ids.emplace_back(name);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool isAlive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

template <std::size_t N> std::string fieldText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

} // namespace

bool logindRuns(const std::string& logindFolder) {
  struct stat status {};
  return ::stat((logindFolder + "/sessions").c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> logindConsoleUser(const std::string& logindFolder) {
  const std::string sessionsFolder = logindFolder + "/sessions/";
  if (const auto seat = readStateFile(logindFolder + "/seats/seat0")) {
    const std::string_view active = valueOf(*seat, "ACTIVE");
    if (!active.empty()) {
      if (!Accounts::isPlainAccountName(active)) {
        return std::nullopt;
      }
      const auto session = readStateFile(sessionsFolder + std::string(active));
      return session ? consoleNameOf(*session) : std::nullopt;
    }
  }
  std::optional<std::string> greeter;
  for (const std::string& id : sessionIds(sessionsFolder)) {
    const auto session = readStateFile(sessionsFolder + id);
    if (!session || valueOf(*session, "ACTIVE") != "1" || valueOf(*session, "REMOTE") == "1") {
      continue;
    }
    std::optional<std::string> name = consoleNameOf(*session);
    if (name && *name != loginWindow) {
      return name;
    }
    if (name && !greeter) {
      greeter = std::move(name);
    }
  }
  return greeter;
}

std::optional<std::string> utmpConsoleUser(const std::string& utmpFile, const Accounts& accounts) {
  const UniqueFd file(::open(utmpFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return std::nullopt;
  }
  std::optional<std::string> display;
  std::optional<std::string> local;
  utmpx record{};
  std::size_t records = 0;
  while (!display && records < maxLoginRecords) {
    const ssize_t count = ::read(file.get(), &record, sizeof record);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count != static_cast<ssize_t>(sizeof record)) {
      break;
    }
    ++records;
    if (record.ut_type != USER_PROCESS || !isAlive(record.ut_pid)) {
      continue;
    }
    std::string name = fieldText(record.ut_user);
    if (!accounts.userNamed(name)) {
      continue;
    }
    if (fieldText(record.ut_line).starts_with(':')) {
      display = std::move(name);
    } else if (!local && fieldText(record.ut_host).empty()) {
      local = std::move(name);
    }
  }
  return display ? display : local;
}

} // namespace lmr::platform
