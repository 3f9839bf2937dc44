/*
 * Finds who sits at the console, either through logind's sessions or by scanning the utmp login
 * records. SdLoginSessions wraps sd-login behind the LoginSessions interface and takes ownership
 * of what sd-login allocates. logindConsoleUser and utmpConsoleUser both resolve names through the
 * given Accounts, so only existing accounts with plain names are reported. consoleNameOf turns a
 * graphical session into its user's name, or into the login window name for a greeter.
 */
#include "platform/linux/LinuxConsoleUser.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-login.h>
#include <utmpx.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace lmr::platform {

namespace {

// Ten thousand login records, far more than any machine keeps.
constexpr std::size_t maxLoginRecords = 10'000;

constexpr std::string_view loginWindow = "loginwindow";
constexpr std::array<std::string_view, 3> graphicalTypes = {"x11", "wayland", "mir"};

// Owns a string sd-login allocated.
struct FreeString {
  void operator()(char* text) const { std::free(text); }
};
using OwnedString = std::unique_ptr<char, FreeString>;

// The string is freed on every path, also when sd-login failed.
std::optional<std::string> taken(int result, char* text) {
  const OwnedString owned(text);
  if (result < 0 || !owned) {
    return std::nullopt;
  }
  return std::string(owned.get());
}

// A list of strings sd-login allocated, taken over.
std::vector<std::string> takenList(int count, char** list) {
  std::vector<std::string> strings;
  if (list == nullptr) {
    return strings;
  }
  // A negative count from a failed call copies nothing, yet the list is still freed up to its NULL
  // end.
  for (int index = 0; index < count && list[index] != nullptr; ++index) {
    strings.emplace_back(list[index]);
  }
  for (char** each = list; *each != nullptr; ++each) {
    std::free(*each);
  }
  std::free(list);
  return strings;
}

class SdLoginSessions final : public LoginSessions {
public:
  bool running() const override {
    // logind always keeps the first seat, so without seats it does not run.
    return ::sd_get_seats(nullptr) > 0;
  }

  std::optional<std::string> activeSessionOfFirstSeat() const override {
    char* session = nullptr;
    const int result = ::sd_seat_get_active("seat0", &session, nullptr);
    return taken(result, session);
  }

  std::vector<std::string> sessionIds() const override {
    char** sessions = nullptr;
    std::vector<std::string> ids = takenList(::sd_get_sessions(&sessions), sessions);
    // Sorting makes the scan in logindConsoleUser meet sessions in a fixed order, so the greeter
    // it keeps does not vary between calls.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::optional<LoginSession> session(const std::string& id) const override {
    LoginSession session;
    // Without a uid the session is dropped; a missing type or class reads as an empty string.
    if (::sd_session_get_uid(id.c_str(), &session.uid) < 0) {
      return std::nullopt;
    }
    char* text = nullptr;
    session.type = taken(::sd_session_get_type(id.c_str(), &text), text).value_or("");
    text = nullptr;
    session.sessionClass = taken(::sd_session_get_class(id.c_str(), &text), text).value_or("");
    session.active = ::sd_session_is_active(id.c_str()) > 0;
    session.remote = ::sd_session_is_remote(id.c_str()) > 0;
    return session;
  }
};

bool isGraphical(const LoginSession& session) {
  return std::find(graphicalTypes.begin(), graphicalTypes.end(), session.type) !=
         graphicalTypes.end();
}

// Who a graphical session puts at the console: its user, or the login window for a greeter.
// None for a background or manager session, and for a uid that is no account of a plain name.
std::optional<std::string> consoleNameOf(const LoginSession& session, const Accounts& accounts) {
  if (!isGraphical(session)) {
    return std::nullopt;
  }
  if (session.sessionClass == "greeter") {
    return std::string(loginWindow);
  }
  // An empty class counts as a user session.
  if (!session.sessionClass.empty() && session.sessionClass != "user") {
    return std::nullopt;
  }
  const std::optional<Account> user = accounts.userWithID(session.uid);
  if (user && Accounts::isPlainAccountName(user->name)) {
    return user->name;
  }
  return std::nullopt;
}

bool isAlive(pid_t pid) {
  // Signal 0 only probes, and EPERM means the process exists under another user.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

template <std::size_t N> std::string fieldText(const char (&field)[N]) {
  // utmp fields need not end in a NUL, so at most N bytes are read.
  return std::string(field, ::strnlen(field, N));
}

} // namespace

std::shared_ptr<const LoginSessions> systemLoginSessions() {
  static const std::shared_ptr<const LoginSessions> sessions = std::make_shared<SdLoginSessions>();
  return sessions;
}

std::optional<std::string> logindConsoleUser(const LoginSessions& sessions,
                                             const Accounts& accounts) {
  // When seat0 has an active session, that session alone decides, even when it is not graphical
  // and so yields none.
  if (const std::optional<std::string> active = sessions.activeSessionOfFirstSeat()) {
    const std::optional<LoginSession> session = sessions.session(*active);
    return session ? consoleNameOf(*session, accounts) : std::nullopt;
  }
  std::optional<std::string> greeter;
  // Otherwise the first active local session of a user wins, and a greeter is kept only as a
  // fallback.
  for (const std::string& id : sessions.sessionIds()) {
    const std::optional<LoginSession> session = sessions.session(id);
    if (!session || !session->active || session->remote) {
      continue;
    }
    std::optional<std::string> name = consoleNameOf(*session, accounts);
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
    // Whole records are read one at a time. A short read or an error ends the scan, and an
    // interrupted read is retried without being counted.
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
    // A line such as ":0" marks a display login, which ends the loop. Otherwise the first record
    // with no remote host is kept as a fallback.
    if (fieldText(record.ut_line).starts_with(':')) {
      display = std::move(name);
    } else if (!local && fieldText(record.ut_host).empty()) {
      local = std::move(name);
    }
  }
  return display ? display : local;
}

} // namespace lmr::platform
