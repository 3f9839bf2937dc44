// The store's files after root's Duplicates scans through the real daemon.
//
//   bench_store_log [LMRd] [copies] [scans]
//   (defaults: <build>/apps/LMRd/LMRd beside this program's build folder, 48,000 copies, 4 scans)
//
// Makes `copies` files in sets of three equal ones under root's Documents in a fresh root under
// $TMPDIR (or /tmp), starts LMRd on it (its log on; BENCH_LOGGING=off: off, as shipped) and has
// root scan them for duplicates `scans` times, one after another on one connection. After each
// answer (the run is stored before it) prints how long the answer took and the size of the store
// and of its write-ahead log. The fourth scan is the first to make an older run go. Exits 1 when
// the log is left over 4 MiB after a scan, 2 when nothing could be measured.

#include "BenchSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using lmr::bench::connectTo;

constexpr int copiesPerSet = 3;
constexpr double logLimitMib = 4;
constexpr auto answerPatience = 300s;

std::string defaultDaemonPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "apps" / "LMRd" / "LMRd").string();
}

std::string supportFolder(const std::string& root) {
  return root + "/Library/Application Support/com.northwick.lmr";
}

// The files a home of documents holds twice or three times: paths of usual lengths, each set
// with a content of its own.
void makeCopies(const std::string& documents, int copies) {
  for (int file = 0; file < copies; ++file) {
    const int set = file / copiesPerSet;
    const std::string folder = documents + "/folder" + std::to_string(file % copiesPerSet) +
                               "/sub" + std::to_string(set % 97);
    fs::create_directories(folder);
    std::ofstream(folder + "/document-" + std::to_string(set) + ".pdf")
        << "document " << set << std::string(static_cast<std::size_t>(set % 50), '.') << '\n';
  }
}

// Reads one whole JSON value of any size (strings and their escapes are skipped when counting
// brackets) and says whether it holds `method`; false at the deadline or when the daemon closes.
class ValueReader {
public:
  explicit ValueReader(int fd) : fd_(fd) {}

  bool next(std::string_view method, Clock::time_point deadline) {
    std::string wanted = "\"method\":\"";
    wanted += method;
    wanted += '"';
    std::string head;
    for (;;) {
      for (; position_ < pending_.size(); ++position_) {
        const char letter = pending_[position_];
        if (head.size() < 256) {
          head += letter;
        }
        if (escaped_) {
          escaped_ = false;
        } else if (inString_) {
          escaped_ = letter == '\\';
          inString_ = letter != '"';
        } else if (letter == '"') {
          inString_ = true;
        } else if (letter == '{' || letter == '[') {
          ++depth_;
        } else if ((letter == '}' || letter == ']') && --depth_ == 0) {
          pending_.erase(0, position_ + 1);
          position_ = 0;
          if (head.find(wanted) != std::string::npos) {
            return true;
          }
          head.clear();
        }
      }
      pollfd poller{fd_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char buffer[1 << 16];
      const ssize_t count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN)) {
        return false;
      }
      pending_.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    }
  }

private:
  int fd_;
  std::string pending_;
  std::size_t position_ = 0;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

double mibOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<double>(status.st_size) / (1 << 20) : 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string executable = argc > 1 && *argv[1] ? argv[1] : defaultDaemonPath();
  const int copies = argc > 2 ? std::max(copiesPerSet, std::atoi(argv[2])) : 48000;
  const int scans = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  const std::string root = lmr::bench::makeTemporaryFolder("lmr-store-log", 2);
  const std::string documents = root + "/var/root/Documents";
  makeCopies(documents, copies);
  fs::create_directories(supportFolder(root) + "/log");
  const char* logging = std::getenv("BENCH_LOGGING");
  const bool loggingOn = logging == nullptr || std::string_view(logging) != "off";
  if (loggingOn) {
    std::ofstream(supportFolder(root) + "/log/LMRd.log").close();
  }
  std::printf("logging %s, %d copies in sets of %d\n", loggingOn ? "on" : "off", copies,
              copiesPerSet);

  const pid_t daemon = lmr::bench::startDaemon(executable, root, {"LMR_CONSOLE_USER="});
  const std::string socket = supportFolder(root) + "/com.northwick.lmr.socket";
  const std::string store = supportFolder(root) + "/LMR.sqlite";
  int fd = -1;
  for (const auto deadline = Clock::now() + 30s; daemon > 0 && fd < 0 && Clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    fd = connectTo(socket);
  }
  int status = 2;
  if (fd >= 0) {
    const std::string request = "{\"method\":\"scan\",\"parameters\":{\"moduleName\":"
                                "\"Duplicates\",\"userName\":\"root\",\"path\":\"" +
                                documents + "\"}}\n";
    ValueReader reader(fd);
    double largestLogMib = 0;
    int answered = 0;
    for (int scan = 1; scan <= scans; ++scan) {
      const auto start = Clock::now();
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(request.size()) ||
          !reader.next("scanResults", start + answerPatience)) {
        std::printf("scan %d: no answer\n", scan);
        break;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const double logMib = mibOf(store + "-wal");
      largestLogMib = std::max(largestLogMib, logMib);
      ++answered;
      std::printf("scan %d: answered in %.2f s, store %.1f MiB, write-ahead log %.2f MiB\n", scan,
                  seconds, mibOf(store), logMib);
      std::fflush(stdout);
    }
    ::send(fd, "{\"method\":\"shutdown\"}\n", 22, MSG_NOSIGNAL);
    ::close(fd);
    if (answered == scans) {
      std::printf("largest write-ahead log after a scan: %.2f MiB, target <= %.0f MiB: %s\n",
                  largestLogMib, logLimitMib, largestLogMib <= logLimitMib ? "met" : "missed");
      status = largestLogMib <= logLimitMib ? 0 : 1;
    }
  } else {
    std::fprintf(stderr, "LMRd did not start: %s\n", executable.c_str());
  }
  if (daemon > 0) {
    for (int waited = 0; waited < 500 && ::waitpid(daemon, nullptr, WNOHANG) == 0; ++waited) {
      std::this_thread::sleep_for(10ms);
    }
    if (::waitpid(daemon, nullptr, WNOHANG) == 0) {
      ::kill(daemon, SIGKILL);
      ::waitpid(daemon, nullptr, 0);
    }
  }
  std::error_code error;
  fs::remove_all(root, error);
  return status;
}
