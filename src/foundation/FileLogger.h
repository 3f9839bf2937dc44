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
// program's logging on from its next start, deleting it switches it off. The file is emptied
// before a write once it has grown past maxFileSize; nothing is rotated.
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

  // A logger appending to the regular file at `path`; none when there is no such file, when the
  // path names a symbolic link, a directory or anything else but a single-linked regular file,
  // or when it cannot be opened for writing. Never creates anything.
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
  explicit FileLogger(platform::UniqueFd fileHandle);
  void write(const std::string& message);

  platform::UniqueFd fileHandle_;
  std::shared_ptr<dispatch::Queue> loggingQueue_;
};

static_assert(LoggerKind<FileLogger>);

} // namespace lmr
