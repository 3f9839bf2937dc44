/*
 * Runs a command's program with any extra arguments through the platform's process layer, and
 * returns each captured stream as UTF-8 text or none.
 */
#include "daemon/Process.h"

#include "foundation/QLog.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/Unicode.h"

namespace lmr {

namespace {

// Empty or non-UTF-8 bytes both give none, so callers only ever see usable text.
std::optional<std::string> decoded(std::string bytes) {
  if (bytes.empty() || !unicode::isValidUTF8(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

} // namespace

ProcessExecution Process::execute(BashCommand command,
                                  const std::optional<std::vector<std::string>>& arguments) {
  std::vector<std::string> argv = BashCommandPrograms::current().of(command);
  if (arguments) {
    argv.insert(argv.end(), arguments->begin(), arguments->end());
  }
  auto outputs = platform::Platform::current().processes->execute(argv);
  if (!outputs) {
    // The argument vector may be empty, so the log uses an empty name rather than reading front().
    QLog("%@ could not be started: %@", argv.empty() ? std::string() : argv.front(),
         outputs.error().message());
    return {};
  }
  return {decoded(std::move(outputs->standardOutput)), decoded(std::move(outputs->standardError))};
}

} // namespace lmr
