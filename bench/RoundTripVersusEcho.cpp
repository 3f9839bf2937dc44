// Round trips of "getPreferences" to the real LMRd against an echo server in this program that
// speaks the same framing over the same kind of Unix socket.
//
//   bench_round_trip [LMRd] [clients] [requests]
//   (defaults: <build>/apps/LMRd/LMRd beside this program's build folder, 32 clients, 2,000
//   requests each: with fewer, the 99th percentile rests on a few dozen round trips of a run
//   shorter than a scheduler's time slice)
//
// LMRd runs with LMR_ROOT set to a fresh folder under $TMPDIR (or /tmp) and is stopped with
// "shutdown" afterwards. Each client sends one request and waits for its reply before sending
// the next. The echo server answers every line with the very reply LMRd gave, so both sides
// move the same bytes. Prints the median and 99th percentile of both and their ratios; exits 1
// when LMRd's median is more than three times the echo server's or its 99th percentile more than
// four times, 2 when nothing could be measured.

#include "BenchSupport.h"
#include "foundation/JsonStreamSplitter.h"
#include "platform/UnixSocket.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using lmr::platform::UnixListener;
using lmr::platform::UnixSocket;
using namespace std::chrono_literals;

constexpr double kMaxMedianRatio = 3.0;
constexpr double kMaxTailRatio = 4.0;
constexpr std::string_view kRequest = "{\"method\":\"getPreferences\"}\n";
constexpr std::string_view kShutdown = "{\"method\":\"shutdown\"}\n";
constexpr auto kDaemonPatience = 30s;
// The whole run ends after this, whatever a server does.
constexpr auto kRunLimit = 300s;

std::atomic<pid_t> daemonPid{-1};

std::string defaultDaemonPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "apps" / "LMRd" / "LMRd").string();
}

// Ends the process, daemon included, when a server stops answering: no read below has a timeout.
class Watchdog {
public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "no end after %llds: giving up\n",
                         static_cast<long long>(limit.count()));
            if (const pid_t pid = daemonPid.load(); pid > 0) {
              ::kill(pid, SIGKILL);
            }
            std::_Exit(2);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// LMRd as a child process; one still running when this goes is killed.
class Daemon {
public:
  Daemon(std::string executable, std::string root)
      : executable_(std::move(executable)), root_(std::move(root)) {}
  ~Daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      daemonPid = -1;
    }
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  std::string socketPath() const {
    return root_ + "/Library/Application Support/com.northwick.lmr/com.northwick.lmr.socket";
  }

  // Its output goes to a file in the root, out of the way of the figures.
  bool start() {
    pid_ = lmr::bench::startDaemon(executable_, root_);
    if (pid_ < 0) {
      return false;
    }
    daemonPid = pid_;
    return true;
  }

  bool waitForSocket() {
    const auto deadline = Clock::now() + kDaemonPatience;
    while (!UnixSocket::connectTo(socketPath())) {
      if (exited() || Clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Asks it to stop; its exit status once it has, none when it did not stop in time.
  std::optional<int> shutdown() {
    auto socket = UnixSocket::connectTo(socketPath());
    if (!socket || (*socket)->writeAll(kShutdown)) {
      return std::nullopt;
    }
    const auto deadline = Clock::now() + kDaemonPatience;
    while (!exited()) {
      if (Clock::now() > deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

private:
  bool exited() {
    if (pid_ <= 0) {
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) {
      return false;
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    daemonPid = -1;
    return true;
  }

  std::string executable_;
  std::string root_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Answers every "\n"-terminated line with one fixed reply, unterminated like LMRd's, on a thread
// per connection.
class EchoServer {
public:
  EchoServer(std::shared_ptr<UnixListener> listener, std::string reply)
      : listener_(std::move(listener)), reply_(std::move(reply)),
        acceptor_([this] { acceptClients(); }) {}
  ~EchoServer() {
    listener_->close();
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& [socket, thread] : connections_) {
      socket->shutdown();
      thread.join();
    }
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

private:
  void acceptClients() {
    for (;;) {
      auto accepted = listener_->accept();
      if (!accepted) {
        if (accepted.error() != lmr::platform::SocketError::notConnected()) {
          std::fprintf(stderr, "echo server: %s\n", accepted.error().description().c_str());
        }
        return;
      }
      std::lock_guard lock(mutex_);
      connections_.emplace_back(*accepted,
                                std::thread([this, socket = *accepted] { serve(*socket); }));
    }
  }

  void serve(UnixSocket& socket) {
    std::string buffer;
    std::string replies;
    for (;;) {
      const lmr::platform::ReadResult read = socket.read(buffer);
      if (read.count == 0) {
        return;
      }
      replies.clear();
      std::size_t lineEnd;
      while ((lineEnd = buffer.find('\n')) != std::string::npos) {
        buffer.erase(0, lineEnd + 1);
        replies += reply_;
      }
      if (!replies.empty() && socket.writeAll(replies)) {
        return;
      }
    }
  }

  std::shared_ptr<UnixListener> listener_;
  const std::string reply_;
  std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<UnixSocket>, std::thread>> connections_;
  std::thread acceptor_;
};

// One connection that sends a request and waits for the next whole object that comes back.
class Client {
public:
  explicit Client(std::shared_ptr<UnixSocket> socket) : socket_(std::move(socket)) {}

  std::optional<std::string> ask() {
    if (socket_->writeAll(kRequest)) {
      return std::nullopt;
    }
    while (replies_.empty()) {
      buffer_.clear();
      const lmr::platform::ReadResult read = socket_->read(buffer_);
      if (read.count == 0) {
        return std::nullopt;
      }
      for (std::string& object : splitter_.append(buffer_)) {
        replies_.push_back(std::move(object));
      }
    }
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

private:
  std::shared_ptr<UnixSocket> socket_;
  lmr::JsonStreamSplitter splitter_;
  std::string buffer_;
  std::deque<std::string> replies_;
};

struct Measurement {
  std::vector<double> microseconds;
  double seconds = 0;
};

// Every client connects and asks once untimed; then all start together. None when a request
// failed or a reply differed from `expected`.
std::optional<Measurement> measure(const std::string& socketPath, int clients, int requests,
                                   const std::string& expected) {
  std::vector<Client> connected;
  for (int index = 0; index < clients; ++index) {
    auto socket = UnixSocket::connectTo(socketPath);
    if (!socket) {
      std::fprintf(stderr, "cannot connect: %s\n", socket.error().description().c_str());
      return std::nullopt;
    }
    connected.emplace_back(*socket);
    if (connected.back().ask() != expected) {
      std::fprintf(stderr, "the first reply is missing or unexpected\n");
      return std::nullopt;
    }
  }
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<bool> failed{false};
  std::latch ready(clients + 1);
  std::vector<std::thread> threads;
  for (int index = 0; index < clients; ++index) {
    threads.emplace_back([&, index] {
      auto& mine = latencies[static_cast<std::size_t>(index)];
      mine.reserve(static_cast<std::size_t>(requests));
      ready.arrive_and_wait();
      for (int request = 0; request < requests && !failed; ++request) {
        const auto start = Clock::now();
        const std::optional<std::string> reply = connected[static_cast<std::size_t>(index)].ask();
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (reply != expected) {
          failed = true;
        }
      }
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  for (std::thread& thread : threads) {
    thread.join();
  }
  Measurement measurement;
  measurement.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) {
    std::fprintf(stderr, "a request failed or its reply was unexpected\n");
    return std::nullopt;
  }
  for (const auto& mine : latencies) {
    measurement.microseconds.insert(measurement.microseconds.end(), mine.begin(), mine.end());
  }
  std::sort(measurement.microseconds.begin(), measurement.microseconds.end());
  return measurement;
}

// Nearest rank.
double percentile(const std::vector<double>& sorted, double fraction) {
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void printFigures(const char* name, const Measurement& measurement) {
  std::printf("%-5s median %8.1f us   p99 %8.1f us   (%zu round trips in %.2f s, %.0f/s)\n", name,
              percentile(measurement.microseconds, 0.5), percentile(measurement.microseconds, 0.99),
              measurement.microseconds.size(), measurement.seconds,
              static_cast<double>(measurement.microseconds.size()) / measurement.seconds);
  // The shape of the tail, where a shared queue shows first.
  std::printf("      p90 %8.1f us   p99.9 %6.1f us   max %8.1f us\n",
              percentile(measurement.microseconds, 0.9), percentile(measurement.microseconds, 0.999),
              measurement.microseconds.back());
}

// LMRd's figures and the reply it gave; none, after a message, when it could not be measured.
std::optional<std::pair<Measurement, std::string>>
measureDaemon(const std::string& executable, const std::string& root, int clients, int requests) {
  Daemon daemon(executable, root);
  if (!daemon.start() || !daemon.waitForSocket()) {
    std::fprintf(stderr, "LMRd (%s) did not open its socket; its output is in %s\n",
                 executable.c_str(), root.c_str());
    return std::nullopt;
  }
  std::optional<std::string> reply;
  if (auto socket = UnixSocket::connectTo(daemon.socketPath())) {
    reply = Client(*socket).ask();
  }
  if (!reply) {
    std::fprintf(stderr, "LMRd gave no reply to getPreferences\n");
    return std::nullopt;
  }
  std::optional<Measurement> measurement = measure(daemon.socketPath(), clients, requests, *reply);
  const std::optional<int> status = daemon.shutdown();
  if (status != 0) {
    std::fprintf(stderr, "LMRd did not stop cleanly on shutdown (status %d)\n",
                 status.value_or(-1));
  }
  if (!measurement) {
    return std::nullopt;
  }
  return std::pair{std::move(*measurement), std::move(*reply)};
}

} // namespace

int main(int argc, char** argv) {
  const std::string executable = argc > 1 ? argv[1] : defaultDaemonPath();
  const int clients = argc > 2 ? std::atoi(argv[2]) : 32;
  const int requests = argc > 3 ? std::atoi(argv[3]) : 2000;
  if (clients <= 0 || clients > 60 || requests <= 0) {
    std::fprintf(stderr, "usage: %s [LMRd] [clients (1-60)] [requests]\n", argv[0]);
    return 2;
  }
  const Watchdog watchdog(kRunLimit);
  const std::string root = lmr::bench::makeTemporaryFolder("lmr-rtbench", 2);
  std::printf("cores: %u, clients: %d, requests per client: %d, LMRd: %s\n",
              std::thread::hardware_concurrency(), clients, requests, executable.c_str());

  auto daemon = measureDaemon(executable, root, clients, requests);
  if (!daemon) {
    return 2;
  }
  const auto& [lmrd, reply] = *daemon;
  std::printf("reply: %zu bytes\n", reply.size());

  const std::string echoPath = root + "/echo.socket";
  auto listener = UnixListener::listen(echoPath, clients + 1);
  if (!listener) {
    std::fprintf(stderr, "echo server: %s\n", listener.error().description().c_str());
    return 2;
  }
  std::optional<Measurement> echo;
  {
    const EchoServer server(*listener, reply);
    echo = measure(echoPath, clients, requests, reply);
  }
  if (!echo) {
    return 2;
  }
  std::error_code error;
  std::filesystem::remove_all(root, error);

  printFigures("LMRd", lmrd);
  printFigures("echo", *echo);
  const double medianRatio =
      percentile(lmrd.microseconds, 0.5) / percentile(echo->microseconds, 0.5);
  const double tailRatio =
      percentile(lmrd.microseconds, 0.99) / percentile(echo->microseconds, 0.99);
  const bool met = medianRatio <= kMaxMedianRatio && tailRatio <= kMaxTailRatio;
  std::printf("ratio (LMRd / echo): median %.2f, p99 %.2f; target: median at most %.0f, p99 at "
              "most %.0f: %s\n",
              medianRatio, tailRatio, kMaxMedianRatio, kMaxTailRatio, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
