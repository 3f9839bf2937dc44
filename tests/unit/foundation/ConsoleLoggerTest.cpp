/*
 * Checks that the console logger is never installed as the shared logger, and how it cuts a line
 * for the system log.
 */
#include "foundation/ConsoleLogger.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr {
namespace {

TEST(ConsoleLoggerTest, IsNeverInstalled) {
  EXPECT_EQ(ConsoleLogger::sharedLogger(), nullptr);
}

TEST(ConsoleLoggerTest, WritesALineInPiecesWithTheNewlineOnTheLast) {
  const std::string line = std::string(1024, 'a') + std::string(1024, 'b') + "cc";
  // Each piece is 1024 bytes long, only the last piece gets the newline, and an empty line gives
  // no pieces.
  EXPECT_EQ(ConsoleLogger::systemLogPieces(line),
            (std::vector<std::string>{std::string(1024, 'a'), std::string(1024, 'b'), "cc\n"}));
  EXPECT_EQ(ConsoleLogger::systemLogPieces("short"), (std::vector<std::string>{"short\n"}));
  EXPECT_TRUE(ConsoleLogger::systemLogPieces("").empty());
}

} // namespace
} // namespace lmr
