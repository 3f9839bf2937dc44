/*
 * Starts programs with posix_spawn in three ways, all sharing SpawnSetup for descriptors and
 * attributes and spawn() for the call itself. execute gives the program two close-on-exec pipes
 * for its output and error, drops its own write ends, drains both pipes until the program closes
 * them, then collects the exit status. launchProgram returns at once and leaves the collecting,
 * and the call of the end handler, to a detached thread. runProgramWithin polls the program with
 * growing pauses and kills its process group once the limit passes.
 */
#include "platform/UniqueFd.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/SpawnSetup.h"
#include "platform/linux/SystemCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace lmr::platform {

namespace {

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

std::expected<Pipe, std::error_code> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(lastError());
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is there of one pipe into `out`; closes the pipe when the writer has closed it.
std::error_code readAvailable(UniqueFd& pipe, std::string& out) {
  std::array<char, 16 * 1024> buffer{};
  // One read per call: poll reported the pipe readable or hung up, so this returns without
  // waiting; on EINTR nothing is kept and the next poll tries again.
  const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
  if (count > 0) {
    out.append(buffer.data(), static_cast<std::size_t>(count));
  } else if (count == 0) {
    pipe.reset();
  } else if (errno != EINTR) {
    const std::error_code error = lastError();
    // The pipe is closed on a real error too, so drainBoth's loop still ends.
    pipe.reset();
    return error;
  }
  return {};
}

// Empties both pipes as the program fills them, until it has closed both.
std::error_code drainBoth(UniqueFd& output, UniqueFd& error, ProgramOutputs& into) {
  std::error_code firstError;
  // Both pipes are read as they fill, so a program blocked on a full error pipe is never left
  // waiting while only its output is read; the loop ends only when each pipe has reached end of
  // file or failed.
  while (output || error) {
    std::array<pollfd, 2> watched{pollfd{output.get(), POLLIN, 0}, pollfd{error.get(), POLLIN, 0}};
    // No timeout: this waits as long as the program keeps either pipe open.
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return lastError();
    }
    // A writer's close shows as POLLHUP in revents, which leads readAvailable to read zero bytes
    // and close the pipe.
    if (output && watched[0].revents != 0) {
      // Only the first failure is kept; the other pipe is still drained to its end.
      if (const std::error_code failed = readAvailable(output, into.standardOutput); !firstError) {
        firstError = failed;
      }
    }
    if (error && watched[1].revents != 0) {
      if (const std::error_code failed = readAvailable(error, into.standardError); !firstError) {
        firstError = failed;
      }
    }
  }
  return firstError;
}

std::expected<int, std::error_code> waitForEnd(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(lastError());
    }
  }
  return exitStatusOf(status);
}

std::expected<pid_t, std::error_code> spawn(const std::vector<std::string>& arguments,
                                            SpawnSetup& setup) {
  // argv points into `arguments`, which outlives the call; callers have already checked that
  // front() holds the program path.
  std::vector<char*> argv = spawnArgv(arguments);
  pid_t child = 0;
  const int started = posix_spawn(&child, arguments.front().c_str(), setup.actions(),
                                  setup.attributes(), argv.data(), environ);
  if (started != 0) {
    return std::unexpected(std::error_code(started, std::generic_category()));
  }
  return child;
}

} // namespace

std::expected<ProgramOutputs, std::error_code>
LinuxProcesses::execute(const std::vector<std::string>& arguments) const {
  if (!isStartable(arguments)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto output = makePipe();
  if (!output) {
    return std::unexpected(output.error());
  }
  auto error = makePipe();
  if (!error) {
    return std::unexpected(error.error());
  }
  SpawnSetup setup;
  if (const int result = setup.prepare(output->writeEnd.get(), error->writeEnd.get());
      result != 0) {
    return std::unexpected(std::error_code(result, std::generic_category()));
  }
  const auto child = spawn(arguments, setup);
  if (!child) {
    return std::unexpected(child.error());
  }
  // Only the child holds the write ends now, so each pipe ends when the child closes it.
  output->writeEnd.reset();
  error->writeEnd.reset();

  ProgramOutputs outputs;
  const std::error_code readError = drainBoth(output->readEnd, error->readEnd, outputs);
  // The child is collected even after a read error so no zombie is left; a wait failure is
  // reported before the read error.
  const auto status = waitForEnd(*child);
  if (!status) {
    return std::unexpected(status.error());
  }
  if (readError) {
    return std::unexpected(readError);
  }
  outputs.exitStatus = *status;
  return outputs;
}

std::expected<ProcessId, std::error_code>
LinuxProcesses::launch(const std::vector<std::string>& arguments, EndHandler whenEnded) const {
  return launchProgram(arguments, ChildSession::caller, std::move(whenEnded));
}

std::expected<ProcessId, std::error_code> launchProgram(const std::vector<std::string>& arguments,
                                                        ChildSession session,
                                                        Processes::EndHandler whenEnded) {
  if (!isStartable(arguments)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  SpawnSetup setup;
  int prepared = setup.prepare(-1);
  if (prepared == 0 && session == ChildSession::own) {
    prepared = setup.leadOwnSession();
  }
  if (prepared != 0) {
    return std::unexpected(std::error_code(prepared, std::generic_category()));
  }
  const auto child = spawn(arguments, setup);
  if (!child) {
    return std::unexpected(child.error());
  }
  // Nobody waits for the program; a thread of its own collects it when it ends.
  std::thread([pid = *child, whenEnded = std::move(whenEnded)] {
    const auto status = waitForEnd(pid);
    if (status && whenEnded) {
      whenEnded(*status);
    }
  }).detach();
  return *child;
}

std::expected<TimedRunEnd, std::error_code>
runProgramWithin(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  if (!isStartable(arguments)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  SpawnSetup setup;
  int prepared = setup.prepare(-1);
  if (prepared == 0) {
    prepared = setup.leadOwnProcessGroup();
  }
  if (prepared != 0) {
    return std::unexpected(std::error_code(prepared, std::generic_category()));
  }
  const auto child = spawn(arguments, setup);
  if (!child) {
    return std::unexpected(child.error());
  }
  // Looked at again and again, more seldom as it goes on: the programs run this way are rare
  // and mostly short.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Pauses double from 1 ms up to 100 ms, each cut to the time left: with a 10 ms limit the sleeps
  // are about 1, 2 and 4 ms, then the remaining 3 ms.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(*child, &status, WNOHANG);
    // Zero means it is still running; only the child's own id means it ended and was collected.
    if (ended == *child) {
      return TimedRunEnd::ended;
    }
    if (ended < 0 && errno != EINTR) {
      return std::unexpected(lastError());
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      break;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  // Not collected yet, so its group id is still its own.
  ::kill(-*child, SIGKILL);
  (void)waitForEnd(*child);
  return TimedRunEnd::killedPastTheLimit;
}

} // namespace lmr::platform
