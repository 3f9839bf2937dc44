#include "foundation/FileLogger.h"

#include "dispatch/Queue.h"
#include "foundation/LogBacklog.h"
#include "foundation/LogLine.h"
#include "foundation/UidLogBudget.h"
#include "platform/Platform.h"
#include "platform/ProcessIdentity.h"
#include "platform/SearchPaths.h"
#include "platform/Unicode.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmr {

namespace {

// "2024-05-01 13:45:07 +0000": the date as the target platform describes one.
std::string utcTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(text, length);
}

void writeAll(int fileHandle, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fileHandle, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool isUsableFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

} // namespace

std::optional<std::string> FileLogger::logFilePath() {
  const platform::Platform& platform = platform::Platform::current();
  if (!platform.searchPaths || !platform.processIdentity) {
    return std::nullopt;
  }
  const std::vector<URL> folders = platform.searchPaths->urls(
      platform::SearchPathDirectory::applicationSupport, platform::localDomainMask);
  const std::string processName = platform.processIdentity->processName();
  if (folders.empty() || !isUsableFileName(processName)) {
    return std::nullopt;
  }
  return folders.front()
      .appendingPathComponent("com.northwick.lmr", true)
      .appendingPathComponent("log", true)
      .appendingPathComponent(processName)
      .appendingPathExtension("log")
      .path();
}

namespace {

// The decision of sharedLogger(). Never destroyed: lines still being composed on the background
// queues may reach the logger while the process exits.
struct SharedLogger {
  std::mutex mutex;
  bool decided = false;
  std::shared_ptr<FileLogger> logger;
};

SharedLogger& sharedLoggerState() {
  static SharedLogger* const state = new SharedLogger;
  return *state;
}

} // namespace

std::shared_ptr<FileLogger> FileLogger::sharedLogger() {
  SharedLogger& state = sharedLoggerState();
  const std::lock_guard lock(state.mutex);
  if (!state.decided) {
    const std::optional<std::string> path = logFilePath();
    state.logger = path ? open(*path) : nullptr;
    state.decided = true;
  }
  return state.logger;
}

void FileLogger::forgetSharedLogger() {
  SharedLogger& state = sharedLoggerState();
  std::shared_ptr<FileLogger> forgotten; // closed after the lock is given back
  {
    const std::lock_guard lock(state.mutex);
    forgotten = std::move(state.logger);
    state.decided = false;
  }
}

namespace {

// A log file that is there but not used switches logging off without a trace in the log itself:
// it is said where the one who started the program sees it.
std::nullptr_t refuseLogFile(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "%s %s: nothing is logged to it\n", path.c_str(), reason.c_str());
  return nullptr;
}

} // namespace

std::unique_ptr<FileLogger> FileLogger::open(const std::string& path) {
  // The daemon runs as root and truncates this file: it must not be led through a link to
  // another file, and must not block on a FIFO or device put in the file's place. Only written:
  // a user's program may log to a file of root it may append to but not read.
  platform::UniqueFd descriptor(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (descriptor.get() < 0) {
    const int error = errno;
    // No file (or no folder for it): logging is off, which is no fault.
    if (error == ENOENT || error == ENOTDIR) {
      return nullptr;
    }
    return refuseLogFile(path, error == ELOOP ? std::string("is a symbolic link")
                                              : std::string("cannot be opened for appending (") +
                                                    std::strerror(error) + ")");
  }
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) {
    return refuseLogFile(path, std::string("cannot be examined (") + std::strerror(errno) + ")");
  }
  if (!S_ISREG(status.st_mode)) {
    return refuseLogFile(path, "is not a regular file");
  }
  if (status.st_nlink != 1) {
    return refuseLogFile(path, "has other hard links");
  }
  // The log holds other users' paths and requests: a file another user made in its place (the
  // log folder may be open to users) would hand them to that user. Only this process's own file
  // is used, or one root made for a user's program to append to.
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    return refuseLogFile(path, "belongs to uid " + std::to_string(status.st_uid) +
                                   ", neither root nor this program's uid " +
                                   std::to_string(::geteuid()));
  }
  // However the file was created, only its owner reads it. A file of root that this process
  // cannot change was opened for it by root (a user program's log writable by everyone): the
  // file's existence is the switch, so it is logged to as it is.
  if ((status.st_mode & 07777) != 0600 && ::fchmod(descriptor.get(), 0600) != 0 && errno != EPERM) {
    return refuseLogFile(path, std::string("cannot be made its owner's only (") +
                                   std::strerror(errno) + ")");
  }
  const int flags = ::fcntl(descriptor.get(), F_GETFL);
  if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return refuseLogFile(path, std::string("cannot be set to blocking writes (") +
                                   std::strerror(errno) + ")");
  }
  return std::unique_ptr<FileLogger>(new FileLogger(std::move(descriptor), path));
}

FileLogger::FileLogger(platform::UniqueFd fileHandle, std::string path)
    : fileHandle_(std::move(fileHandle)), path_(std::move(path)),
      loggingQueue_(dispatch::Queue::serial("com.northwick.FileLogger.loggingqueue")) {}

// The file is closed after the queued writes have run.
FileLogger::~FileLogger() {
  loggingQueue_->sync([] {});
}

void FileLogger::log(std::string message) {
  logging::LogBacklog& backlog = logging::LogBacklog::shared();
  const std::optional<logging::LogBacklog::Ticket> ticket = backlog.open(message.size());
  if (!ticket) {
    return;
  }
  loggingQueue_->async([this, message = std::move(message), &backlog, ticket = *ticket] {
    const logging::LogBacklog::Work work(backlog, ticket);
    write(message);
  });
}

std::optional<std::string> FileLogger::rotate() {
  // Only the file this logger holds is moved aside: one put in its place (or none, when the
  // file was deleted to switch logging off) is left alone.
  struct stat held {};
  struct stat named {};
  if (::fstat(fileHandle_.get(), &held) != 0 || ::lstat(path_.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return std::string("the file is no longer at ") + path_;
  }
  const std::string previous = path_ + ".1";
  if (::rename(path_.c_str(), previous.c_str()) != 0) {
    return "cannot rename it to " + previous + ": " + std::strerror(errno);
  }
  platform::UniqueFd fresh(
      ::open(path_.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fresh.get() < 0) {
    return "cannot create a new " + path_ + ": " + std::strerror(errno);
  }
  fileHandle_ = std::move(fresh);
  return std::nullopt;
}

void FileLogger::write(const std::string& message) {
  const off_t size = ::lseek(fileHandle_.get(), 0, SEEK_END);
  std::string line;
  if (size > 0 && static_cast<std::uint64_t>(size) > maxFileSize) {
    if (const std::optional<std::string> failure = rotate()) {
      // The cap holds even so: the file is emptied, and says why.
      if (::ftruncate(fileHandle_.get(), 0) != 0) {
        return;
      }
      line = utcTimestamp() + ": The log was emptied, it could not be rotated: " +
             logging::oneLine(unicode::replacingInvalidUTF8(*failure)) + "\n";
    }
    // The uids' shares are of one file: the new one gives them theirs again.
    UidLogBudget::shared().fileRotated();
  }
  // Readers of the log expect UTF-8; bytes of names that are not valid UTF-8 are shown as U+FFFD.
  line += utcTimestamp() + ": " + unicode::replacingInvalidUTF8(message) + "\n";
  writeAll(fileHandle_.get(), line);
}

} // namespace lmr
