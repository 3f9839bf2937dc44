#include "platform/linux/ProgramExchange.h"

#include "platform/UniqueFd.h"
#include "platform/linux/SpawnSetup.h"
#include "platform/linux/SystemCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

extern char** environ;

namespace lmr::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The posix_spawn set-up of an exchange: `socket` as standard input and output, /dev/null as
// standard error, `given` (when not -1) as descriptor 3, every other descriptor closed, signals
// reset, a process group of its own.
int prepareExchange(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes, int socket,
                    int given) {
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  int result = posix_spawnattr_setflags(
      &attributes,
      static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  if (result == 0) {
    result = posix_spawnattr_setsigmask(&attributes, &empty);
  }
  if (result == 0) {
    result = posix_spawnattr_setsigdefault(&attributes, &defaults);
  }
  if (result == 0) {
    result = posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (result == 0) {
    result = posix_spawn_file_actions_adddup2(&actions, socket, STDIN_FILENO);
  }
  if (result == 0) {
    result = posix_spawn_file_actions_adddup2(&actions, socket, STDOUT_FILENO);
  }
  if (result == 0) {
    result = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (result == 0 && given >= 0) {
    result = posix_spawn_file_actions_adddup2(&actions, given, kGivenDescriptor);
  }
  if (result == 0) {
    // Whatever the daemon's other threads opened without close-on-exec stays behind.
    result = posix_spawn_file_actions_addclosefrom_np(&actions, given >= 0 ? kGivenDescriptor + 1
                                                                           : kGivenDescriptor);
  }
  return result;
}

// What the caller waits for the program with: a deadline, the caller's cancellation, and the time
// the program was seen stopped.
class ExchangeWait {
public:
  ExchangeWait(Clock::time_point deadline, std::function<bool()> isCancelled, pid_t child)
      : deadline(deadline), isCancelled_(std::move(isCancelled)), child_(child),
        lastLook_(Clock::now()) {}

  const Clock::time_point deadline;

  bool cancelled() const { return isCancelled_ && isCancelled_(); }

  // Looks at the program once a poll interval has passed since the last look: whether the time
  // it was seen stopped in all passed the bound.
  bool stoppedTooLong() {
    const Clock::time_point now = Clock::now();
    if (now - lastLook_ < kCancellationPollInterval) {
      return false;
    }
    // A continue since the last look means it was stopped meanwhile, wherever the looks fall
    // between its owner's stops and continues. Only the report of the continue is taken: the
    // program's end is still collected as it was.
    siginfo_t continued{};
    bool stopped = ::waitid(P_PID, child_, &continued, WCONTINUED | WNOHANG) == 0 &&
                   continued.si_pid == child_;
    if (!stopped) {
      siginfo_t state{};
      stopped = ::waitid(P_PID, child_, &state, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
                state.si_pid == child_;
    }
    if (stopped) {
      seenStopped_ += now - lastLook_;
    }
    lastLook_ = now;
    return seenStopped_ > kLongestStoppedTime;
  }

private:
  const std::function<bool()> isCancelled_;
  const pid_t child_;
  Clock::time_point lastLook_;
  Clock::duration seenStopped_{};
};

enum class Readiness { ready, timedOut, cancelled, stopped };

// Waits until `fd` is ready for `events`, the deadline passes, the caller cancels or the program
// was stopped too long.
std::expected<Readiness, std::error_code> readyBefore(int fd, short events, ExchangeWait& wait) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(wait.deadline - Clock::now());
    if (left.count() <= 0) {
      return Readiness::timedOut;
    }
    // Looked at whether or not the program writes: one that writes a little each time it is
    // continued is looked at all the same.
    if (wait.stoppedTooLong()) {
      return Readiness::stopped;
    }
    // One wait sleeps at most a poll interval: the deadline, the cancellation and the program's
    // state are looked at again after it.
    pollfd watched{fd, events, 0};
    const int ready =
        ::poll(&watched, 1, static_cast<int>(std::min(left, kCancellationPollInterval).count()));
    if (ready > 0) {
      return Readiness::ready;
    }
    if (ready < 0 && errno != EINTR) {
      return std::unexpected(lastError());
    }
    // Only while nothing came: an answer already there is still taken.
    if (wait.cancelled()) {
      return Readiness::cancelled;
    }
  }
}

ExchangeEnd endOf(Readiness readiness) {
  switch (readiness) {
  case Readiness::cancelled:
    return ExchangeEnd::cancelled;
  case Readiness::stopped:
    return ExchangeEnd::stopped;
  case Readiness::ready:
  case Readiness::timedOut:
    break;
  }
  return ExchangeEnd::timedOut;
}

// Sends the whole request, then ends it when `last`. Gives how the program ended when it had to
// be given up on before the request was sent; a program that stopped reading early (EPIPE) still
// gets to answer.
std::expected<std::optional<ExchangeEnd>, std::error_code>
sendRequest(int socket, std::string_view request, bool last, ExchangeWait& wait) {
  while (!request.empty()) {
    const auto ready = readyBefore(socket, POLLOUT, wait);
    if (!ready) {
      return std::unexpected(ready.error());
    }
    if (*ready != Readiness::ready) {
      return endOf(*ready);
    }
    const ssize_t sent = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      request.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EPIPE) {
      break;
    } else if (sent < 0 && errno != EINTR && errno != EAGAIN) {
      return std::unexpected(lastError());
    }
  }
  if (last) {
    ::shutdown(socket, SHUT_WR);
  }
  return std::nullopt;
}

// Reads the answer until the program closes it (`closed`), `isWhole` takes what came, the limit
// is passed, the deadline comes, the caller cancels or the program was stopped too long.
std::expected<ExchangeEnd, std::error_code>
readAnswer(int socket, std::string& answer, std::size_t limit, ExchangeWait& wait,
           const std::function<bool(std::string_view)>& isWhole, bool& closed) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const auto ready = readyBefore(socket, POLLIN, wait);
    if (!ready) {
      return std::unexpected(ready.error());
    }
    if (*ready != Readiness::ready) {
      return endOf(*ready);
    }
    const ssize_t count = ::recv(socket, buffer.data(), buffer.size(), 0);
    // A program that ended without reading all of the request resets the connection.
    if (count == 0 || (count < 0 && errno == ECONNRESET)) {
      closed = true;
      return ExchangeEnd::answered;
    }
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return std::unexpected(lastError());
    }
    if (answer.size() + static_cast<std::size_t>(count) > limit) {
      return ExchangeEnd::answerTooLong;
    }
    answer.append(buffer.data(), static_cast<std::size_t>(count));
    if (isWhole && isWhole(answer)) {
      return ExchangeEnd::answered;
    }
  }
}

// Collects the program once it ended by the deadline, unless it was stopped too long; kills its
// group otherwise (it is not collected before, so its id and group id are still its own). A
// program that closed its whole answer has done its work: the caller's cancellation no longer
// ends it.
int collect(pid_t child, bool kill, ExchangeWait& wait, ExchangeEnd& end) {
  auto pause = std::chrono::milliseconds(1);
  while (!kill) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      return exitStatusOf(status);
    }
    if ((ended < 0 && errno != EINTR) || Clock::now() >= wait.deadline) {
      end = ExchangeEnd::timedOut;
      break;
    }
    if (wait.stoppedTooLong()) {
      end = ExchangeEnd::stopped;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return exitStatusOf(status);
}

} // namespace

std::expected<ProgramConversation, std::error_code>
ProgramConversation::start(const std::vector<std::string>& arguments, int given) {
  if (!isStartable(arguments)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(lastError());
  }
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  if (::fcntl(ours.get(), F_SETFL, O_NONBLOCK) != 0) {
    return std::unexpected(lastError());
  }

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (const int result = posix_spawnattr_init(&attributes); result != 0) {
    return std::unexpected(std::error_code(result, std::generic_category()));
  }
  if (const int result = posix_spawn_file_actions_init(&actions); result != 0) {
    posix_spawnattr_destroy(&attributes);
    return std::unexpected(std::error_code(result, std::generic_category()));
  }
  int started = prepareExchange(actions, attributes, theirs.get(), given);
  pid_t child = 0;
  if (started == 0) {
    std::vector<char*> argv = spawnArgv(arguments);
    started =
        posix_spawn(&child, arguments.front().c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    return std::unexpected(std::error_code(started, std::generic_category()));
  }
  // Only the program holds its end now, so the answer ends when the program closes it.
  theirs.reset();
  return ProgramConversation(ours.release(), child);
}

ProgramConversation::ProgramConversation(int socket, pid_t child)
    : socket_(socket), child_(child) {}

ProgramConversation::ProgramConversation(ProgramConversation&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), child_(std::exchange(other.child_, 0)),
      status_(other.status_) {}

ProgramConversation::~ProgramConversation() {
  ExchangeEnd end = ExchangeEnd::answered;
  finish(true, std::chrono::milliseconds(0), end);
}

std::expected<ProgramConversation::Turn, std::error_code>
ProgramConversation::turn(std::string_view message, bool last, std::size_t answerLimit,
                          std::chrono::milliseconds timeLimit,
                          const std::function<bool()>& isCancelled,
                          const std::function<bool(std::string_view)>& isWhole) {
  if (child_ == 0) {
    return std::unexpected(std::make_error_code(std::errc::broken_pipe));
  }
  ExchangeWait wait(Clock::now() + timeLimit, isCancelled, child_);
  Turn turn;
  std::error_code failure;
  const auto sent = sendRequest(socket_, message, last, wait);
  if (!sent) {
    failure = sent.error();
  } else if (*sent) {
    turn.end = **sent;
  } else {
    const auto read = readAnswer(socket_, turn.answer, answerLimit, wait, isWhole, turn.closed);
    if (read) {
      turn.end = *read;
    } else {
      failure = read.error();
    }
  }
  if (failure || turn.end != ExchangeEnd::answered) {
    ExchangeEnd ignored = turn.end;
    finish(true, std::chrono::milliseconds(0), ignored);
  }
  if (failure) {
    return std::unexpected(failure);
  }
  return turn;
}

int ProgramConversation::finish(bool kill, std::chrono::milliseconds timeLimit, ExchangeEnd& end) {
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  if (child_ != 0) {
    ExchangeWait wait(Clock::now() + timeLimit, {}, child_);
    status_ = collect(std::exchange(child_, 0), kill, wait, end);
  }
  return status_;
}

std::expected<ProgramExchange, std::error_code>
exchangeWithProgram(const std::vector<std::string>& arguments, std::string_view request,
                    std::size_t answerLimit, std::chrono::milliseconds timeLimit,
                    const std::function<bool()>& isCancelled, int given) {
  const Clock::time_point deadline = Clock::now() + timeLimit;
  auto conversation = ProgramConversation::start(arguments, given);
  if (!conversation) {
    return std::unexpected(conversation.error());
  }
  auto turn = conversation->turn(request, true, answerLimit, timeLimit, isCancelled, {});
  if (!turn) {
    return std::unexpected(turn.error());
  }
  ProgramExchange exchange{turn->end, 0, std::move(turn->answer)};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  exchange.exitStatus =
      conversation->finish(exchange.end != ExchangeEnd::answered,
                           std::max(left, std::chrono::milliseconds(0)), exchange.end);
  return exchange;
}

} // namespace lmr::platform
