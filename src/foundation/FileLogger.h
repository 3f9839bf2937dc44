#pragma once

#include "foundation/Logger.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lmr::dispatch {
class Queue;
}

namespace lmr {

// Appends lines to a log file that someone created beforehand: creating the file switches a
// program's logging on from its next start, deleting it switches it off. Once the file has grown
// past maxFileSize it is rotated before the next write: it becomes "<name>.1" (replacing the
// previous one) and a new file, readable by its owner only, takes its name. So a flood of lines
// can push out at most one file's worth of what came before it, never the whole record.
class FileLogger final : public Logger {
public:
  static constexpr std::uint64_t maxFileSize = 52'428'800;

  // The process-wide logger for "<local Application Support>/com.northwick.lmr/log/<process
  // name>.log", decided at the first call and kept for the life of the process: none when the
  // file did not exist then as a regular file. Callers hold it while they write to it.
  static std::shared_ptr<FileLogger> sharedLogger();
  // Forgets the decision, so that the next sharedLogger() decides again under the seams
  // installed then. Only tests call it (through logging::decideAgainForTesting()); a logger
  // still held by a caller stays open until that caller lets it go.
  static void forgetSharedLogger();

  // A logger appending to the regular file at `path`, opened for appending only; none when
  // there is no such file, when the path names a symbolic link, a directory or anything else but
  // a single-linked regular file, or when it cannot be opened for appending. The file is made
  // readable by its owner only; a file of root that this process may append to but not change (a
  // helper's log that root created for everyone, 0622 or 0666) is logged to as it is; a file of
  // any other user is refused. Whenever something is at `path` but not used, a line on standard
  // error says why. Never creates anything.
  static std::unique_ptr<FileLogger> open(const std::string& path);

  // Where sharedLogger() logs in this process; none without a local Application Support folder
  // or a usable process name.
  static std::optional<std::string> logFilePath();

  // Waits for the queued writes, then closes the file.
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // Queues the write of "<UTC date>: <message>\n" and returns at once.
  void log(std::string message) override;

private:
  FileLogger(platform::UniqueFd fileHandle, std::string path);
  void write(const std::string& message);
  // Moves the full file aside and opens a new one in its place; the reason when it could not.
  std::optional<std::string> rotate();

  platform::UniqueFd fileHandle_;
  std::string path_;
  std::shared_ptr<dispatch::Queue> loggingQueue_;
};

static_assert(LoggerKind<FileLogger>);

} // namespace lmr
