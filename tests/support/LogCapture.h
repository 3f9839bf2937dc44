#pragma once

#include "support/TempDir.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::test {

// Switches logging on for a test: creates the process's log file where FileLogger looks for it
// under the seams installed now (which must place it inside `root`), has the process decide
// again whether it logs, and reads back what was logged after a flush. On destruction the
// process decides again at its next line, so the cases of one test program run alike whether
// each has a process of its own (ctest) or all share one (the program run directly).
class LogCapture {
public:
  explicit LogCapture(const TempDir& root);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& path() const { return path_; }

  // Flushes the log, then gives every line written since the capture began, without its date
  // prefix ("<Main> File.cpp function[42]: message"). A message holding newlines is one line.
  std::vector<std::string> lines() const;
  // The same lines without the "<tag> file function[line]: " prefix.
  std::vector<std::string> messages() const;
  // Whether some line contains `substring`; how many do.
  bool contains(std::string_view substring) const;
  std::size_t count(std::string_view substring) const;

  // Whether `text` starts with a date as the log file writes it ("2024-05-01 13:45:07 +0000").
  static bool startsWithLogDate(std::string_view text);

private:
  std::string path_;
  std::size_t startOffset_ = 0;
};

} // namespace lmr::test
