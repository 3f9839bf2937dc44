#pragma once

#include "platform/Accounts.h"

#include <optional>
#include <string>

namespace lmr::platform {

// Where the console user is looked up. Tests point both at fixtures.
struct ConsoleUserSources {
  // logind's runtime state: "seats/seat0" and "sessions/<id>".
  std::string logindFolder = "/run/systemd";
  // The login records, an array of struct utmpx.
  std::string utmpFile = "/var/run/utmp";
};

// Whether logind keeps its state there; when it does, it alone says who is at the console.
bool logindRuns(const std::string& logindFolder);

// The user of the session logind has made active on the first seat, when that session is
// graphical; "loginwindow" when it is the login screen's (a greeter). Without an active session
// on that seat: the first active, local, graphical session of any seat, users before greeters.
std::optional<std::string> logindConsoleUser(const std::string& logindFolder);

// From the login records, for systems without logind: a live login on an X display (a line
// such as ":0"), else the first live local login. Only names of existing accounts count, since
// the records are writable by more than root.
std::optional<std::string> utmpConsoleUser(const std::string& utmpFile, const Accounts& accounts);

} // namespace lmr::platform
