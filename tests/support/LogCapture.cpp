/*
 * Reads back what the file logger wrote during a test. The constructor checks that the log path
 * lies inside the test's folder, notes the file's size and makes logging decide again. Each
 * reading call flushes the logger, reads from that offset and regroups file lines into entries
 * with their date prefix removed. The destructor makes logging decide again once the test is done.
 */
#include "support/LogCapture.h"

#include "foundation/FileLogger.h"
#include "foundation/QLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>

namespace lmr::test {

namespace fs = std::filesystem;

namespace {

// Each d matches one digit, and every other character must match exactly.
constexpr std::string_view datePattern = "dddd-dd-dd dd:dd:dd +0000";
constexpr std::string_view dateSeparator = ": ";

std::string readFrom(const std::string& path, std::size_t offset) {
  std::ifstream stream(path, std::ios::binary);
  stream.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream content;
  content << stream.rdbuf();
  return std::move(content).str();
}

bool startsWithEntry(std::string_view text) {
  return LogCapture::startsWithLogDate(text) &&
         text.substr(datePattern.size()).starts_with(dateSeparator);
}

} // namespace

LogCapture::LogCapture(const TempDir& root) {
  const std::optional<std::string> path = FileLogger::logFilePath();
  if (!path || !path->starts_with(root.path() + "/")) {
    ADD_FAILURE() << "the installed seams put the log file at " << path.value_or("nowhere")
                  << ", not inside " << root.path();
    return;
  }
  path_ = *path;
  std::error_code error;
  fs::create_directories(fs::path(path_).parent_path(), error);
  // Opening for append creates the file when it is missing without truncating it. Its size then
  // marks the offset from which only this capture's output is read.
  std::ofstream(path_, std::ios::binary | std::ios::app).close();
  startOffset_ = static_cast<std::size_t>(fs::file_size(path_, error));
  // Decide now, while the seams point here.
  logging::decideAgainForTesting();
  if (!logging::enabled()) {
    ADD_FAILURE() << "no logger could be opened at " << path_;
  }
}

LogCapture::~LogCapture() {
  logging::decideAgainForTesting();
}

std::vector<std::string> LogCapture::lines() const {
  logging::flush();
  std::vector<std::string> result;
  if (path_.empty()) {
    return result;
  }
  const std::string content = readFrom(path_, startOffset_);
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view fileLine = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A line without a date continues the previous entry. Example: a dated line holding first,
    // then a line holding second, give the single entry first, newline, second. A first line
    // without a date becomes its own entry.
    if (startsWithEntry(fileLine) || result.empty()) {
      result.emplace_back(startsWithEntry(fileLine)
                              ? fileLine.substr(datePattern.size() + dateSeparator.size())
                              : fileLine);
    } else {
      result.back().append("\n").append(fileLine);
    }
  }
  return result;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> result = lines();
  for (std::string& line : result) {
    const std::size_t end = line.find("]: ");
    // Strips a prefix that runs from a leading '<' to the first "]: ", leaving the message text.
    if (line.starts_with('<') && end != std::string::npos) {
      line.erase(0, end + 3);
    }
  }
  return result;
}

bool LogCapture::contains(std::string_view substring) const {
  return count(substring) > 0;
}

std::size_t LogCapture::count(std::string_view substring) const {
  const std::vector<std::string> all = lines();
  // Counts the entries that contain the substring, not the number of times it occurs.
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& line) {
        return line.find(substring) != std::string::npos;
      }));
}

bool LogCapture::startsWithLogDate(std::string_view text) {
  if (text.size() < datePattern.size()) {
    return false;
  }
  for (std::size_t index = 0; index < datePattern.size(); ++index) {
    const bool matches = datePattern[index] == 'd'
                             ? std::isdigit(static_cast<unsigned char>(text[index])) != 0
                             : text[index] == datePattern[index];
    if (!matches) {
      return false;
    }
  }
  return true;
}

} // namespace lmr::test
