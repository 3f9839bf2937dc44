#include "foundation/ConsoleLogger.h"

#include "foundation/StringChunks.h"

#include <syslog.h>

namespace lmr {

namespace {
// The system log cuts long messages; pieces of this many characters pass whole.
constexpr long systemLogPieceLength = 1024;
} // namespace

std::shared_ptr<ConsoleLogger> ConsoleLogger::sharedLogger() {
  return nullptr;
}

void ConsoleLogger::log(std::string message) {
  for (const std::string& piece : systemLogPieces(message)) {
    syslog(LOG_NOTICE, "%s", piece.c_str());
  }
}

std::vector<std::string> ConsoleLogger::systemLogPieces(std::string_view line) {
  std::vector<std::string> pieces = chunks(line, systemLogPieceLength);
  if (!pieces.empty()) {
    pieces.back() += '\n';
  }
  return pieces;
}

} // namespace lmr
