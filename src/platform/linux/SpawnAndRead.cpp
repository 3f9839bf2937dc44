#include "platform/UniqueFd.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/SpawnSetup.h"
#include "platform/linux/SystemCalls.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace lmr::platform {

namespace {

std::error_code readAll(int fd, std::string& out) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      out.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0) {
      return {};
    } else if (errno != EINTR) {
      return lastError();
    }
  }
}

} // namespace

std::expected<ProgramOutput, std::error_code>
spawnAndRead(const std::vector<std::string>& arguments) {
  if (!isStartable(arguments)) {
    return std::unexpected{std::make_error_code(std::errc::invalid_argument)};
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return std::unexpected{lastError()};
  }
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);

  SpawnSetup setup;
  if (const int result = setup.prepare(writeEnd.get()); result != 0) {
    return std::unexpected{std::error_code(result, std::generic_category())};
  }
  std::vector<char*> argv = spawnArgv(arguments);
  pid_t child = 0;
  const int started = posix_spawn(&child, arguments.front().c_str(), setup.actions(),
                                  setup.attributes(), argv.data(), environ);
  if (started != 0) {
    return std::unexpected{std::error_code(started, std::generic_category())};
  }
  // Only the child may hold the write end now, so the read ends when the child closes it.
  writeEnd.reset();

  ProgramOutput output;
  const std::error_code readError = readAll(readEnd.get(), output.standardOutput);
  readEnd.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected{lastError()};
    }
  }
  if (readError) {
    return std::unexpected{readError};
  }
  output.exitStatus = exitStatusOf(status);
  return output;
}

} // namespace lmr::platform
