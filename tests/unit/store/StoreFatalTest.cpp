/*
 * Checks that store::fatal hands its message to the handler set with store::setFatalHandler,
 * writes it to the log first, and ends the process. The first test uses a handler that throws so
 * the process survives to be checked. The death tests show that a null handler and a handler that
 * returns both still end with "Fatal error: …".
 */
#include "StoreTestFixture.h"

#include "store/StoreFatal.h"

#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lmr {
namespace {

using test::fatalMessageOf;
using test::StoreFileTest;

TEST_F(StoreFileTest, MessageIsInTheLogFileBeforeTheEnd) {
  const auto log = captureLog();
  std::string logWhenEnding;
  // The handler reads the log file at the moment fatal calls it, so the check sees only what was
  // already written. Throwing StoreFatalEnd lets fatalMessageOf catch the message instead of the
  // process ending.
  store::setFatalHandler([&](const std::string& message) {
    logWhenEnding = test::contentsOf(log->path());
    throw test::StoreFatalEnd{message};
  });

  const std::string message = fatalMessageOf([] { store::fatal("Can't context save disk full"); });

  EXPECT_EQ(message, "Can't context save disk full");
  EXPECT_NE(logWhenEnding.find("Fatal error: Can't context save disk full"), std::string::npos)
      << logWhenEnding;
}

TEST(StoreFatal, DefaultEndWritesTheMessageAndAborts) {
  // The threadsafe style re-executes the test binary for the dying child instead of forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  EXPECT_DEATH(
      {
        store::setFatalHandler(nullptr);
        store::fatal("Can't context save disk full");
      },
      "Fatal error: Can't context save disk full");
}

TEST(StoreFatal, HandlerThatReturnsStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  EXPECT_DEATH(
      {
        store::setFatalHandler([](const std::string&) {});
        store::fatal("Error creating entity description");
      },
      "Fatal error: Error creating entity description");
}

} // namespace
} // namespace lmr
