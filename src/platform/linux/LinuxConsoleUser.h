#pragma once

#include "platform/Accounts.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmr::platform {

// One login session as logind describes it.
struct LoginSession {
  uid_t uid = 0;
  std::string type;         // "x11", "wayland", "tty", ...
  std::string sessionClass; // "user", "greeter", "background", ...
  bool active = false;
  bool remote = false;
};

// logind's seats and sessions. The system's is read through sd-login; tests give their own.
class LoginSessions {
public:
  virtual ~LoginSessions() = default;
  // Whether logind runs; when it does, it alone says who is at the console.
  virtual bool running() const = 0;
  // The id of the session logind has made active on the first seat ("seat0"), if any.
  virtual std::optional<std::string> activeSessionOfFirstSeat() const = 0;
  // Every session's id, in order.
  virtual std::vector<std::string> sessionIds() const = 0;
  virtual std::optional<LoginSession> session(const std::string& id) const = 0;
};

// The system's sessions, through sd-login.
std::shared_ptr<const LoginSessions> systemLoginSessions();

// Where the console user is looked up. Tests replace both.
struct ConsoleUserSources {
  std::shared_ptr<const LoginSessions> logind = systemLoginSessions();
  // The login records, an array of struct utmpx.
  std::string utmpFile = "/var/run/utmp";
};

// The user of the session logind has made active on the first seat, when that session is
// graphical; "loginwindow" when it is the login screen's (a greeter). Without an active session
// on that seat: the first active, local, graphical session of any seat, users before greeters.
// Only uids of existing accounts with plain names count.
std::optional<std::string> logindConsoleUser(const LoginSessions& sessions,
                                             const Accounts& accounts);

// From the login records, for systems without logind: a live login on an X display (a line
// such as ":0"), else the first live local login. Only names of existing accounts count, since
// the records are writable by more than root.
std::optional<std::string> utmpConsoleUser(const std::string& utmpFile, const Accounts& accounts);

} // namespace lmr::platform
