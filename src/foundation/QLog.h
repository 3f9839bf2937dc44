#pragma once

// The one logging call of every unit. Two forms:
//   QLog(value)               writes the value's debug text (strings quoted and escaped);
//   QLog("fmt %@ %d", a, b)   formats: each conversion takes the next argument in order.
// The call site is captured by the caller through std::source_location. The caller only pays
// for capturing the arguments as text and one asynchronous submission; the line is composed
// on the global background queue and written by the sink. In a process that does not log, a call
// costs one flag read: no argument is turned into text and nothing is submitted; nor is anything
// for a line that its uid's log budget refuses (UidLogScope).

#include "foundation/LogText.h"

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

namespace logging {
// Whether this process logs: it does when a sink is available (a FileLogger, else a
// ConsoleLogger) at the first call, and that answer holds for the rest of the process.
bool enabled();
// Whether a line said on this thread now may be logged: always, unless the thread works for a
// uid's traffic (UidLogScope), whose budget then decides before the line is put into text.
bool admittedHere();
// Writes every pending line, then forgets whether this process logs, so that the next line
// decides again under the seams installed then. For tests, which switch logging on and off
// between the cases of one process; programs never call it.
void decideAgainForTesting();
void submitGeneric(std::string debugText, const std::source_location& site);
void submitFormat(std::string_view format, std::vector<std::string> arguments,
                  const std::source_location& site);
// Waits until every line logged so far has been composed and written. Programs call it before
// they exit so that their last lines reach the file.
void flush();
} // namespace logging

// The format of the format form, carrying the call site of the caller.
struct LogFormat {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  LogFormat(const S& text, std::source_location site = std::source_location::current())
      : text(text), site(site) {}
  std::string_view text;
  std::source_location site;
};

template <class T>
void QLog(const T& value, std::source_location site = std::source_location::current()) {
  if (!logging::enabled() || !logging::admittedHere()) {
    return;
  }
  logging::submitGeneric(debugText(value), site);
}

template <class... Args>
requires(sizeof...(Args) >= 1) void QLog(LogFormat format, const Args&... arguments) {
  if (!logging::enabled() || !logging::admittedHere()) {
    return;
  }
  logging::submitFormat(format.text, std::vector<std::string>{textForm(arguments)...}, format.site);
}

} // namespace lmr
