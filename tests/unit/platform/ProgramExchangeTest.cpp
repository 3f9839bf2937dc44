#include "platform/linux/ProgramExchange.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

using namespace std::chrono_literals;

// A program the daemon talks to is an untrusted party: it gets the request and nothing else of
// the caller, and whatever it does, the caller's wait and what it keeps of the answer are
// bounded.
struct ExchangeCase {
  const char* name;
  const char* script;
  ExchangeEnd end;
  // The answer, when the case is about it.
  const char* answer;
  int exitStatus;
};

void PrintTo(const ExchangeCase& value, std::ostream* out) {
  *out << value.name;
}

class ProgramExchanges : public testing::TestWithParam<ExchangeCase> {};

TEST_P(ProgramExchanges, AreBoundedInTimeAndSize) {
  const ExchangeCase& test = GetParam();
  const auto exchange = exchangeWithProgram({"/bin/sh", "-c", test.script}, "the request", 4096,
                                            std::chrono::milliseconds(300));
  ASSERT_TRUE(exchange.has_value()) << exchange.error().message();
  EXPECT_EQ(exchange->end, test.end);
  EXPECT_EQ(exchange->exitStatus, test.exitStatus);
  if (test.answer != nullptr) {
    EXPECT_EQ(exchange->answer, test.answer);
  }
  EXPECT_LE(exchange->answer.size(), 4096u);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramExchange, ProgramExchanges,
    testing::Values(ExchangeCase{"answers", "cat; printf ' answered'", ExchangeEnd::answered,
                                 "the request answered", 0},
                    ExchangeCase{"endsWithAStatus", "printf partial; exit 3", ExchangeEnd::answered,
                                 "partial", 3},
                    ExchangeCase{"neverAnswers", "sleep 30", ExchangeEnd::timedOut, nullptr,
                                 128 + SIGKILL},
                    ExchangeCase{"keepsItsAnswerOpen", "printf half; exec sleep 30",
                                 ExchangeEnd::timedOut, nullptr, 128 + SIGKILL},
                    ExchangeCase{"closesItsAnswerButStays", "exec >&- ; exec sleep 30",
                                 ExchangeEnd::timedOut, nullptr, 128 + SIGKILL},
                    ExchangeCase{"answersTooMuch", "head -c 100000 /dev/zero; sleep 30",
                                 ExchangeEnd::answerTooLong, nullptr, 128 + SIGKILL}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// A descriptor the caller opened without close-on-exec does not reach the program.
TEST(ProgramExchange, PassesNoDescriptorOfTheCallerButItsSocket) {
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const auto exchange = exchangeWithProgram(
      {"/bin/sh", "-c",
       "for f in /proc/self/fd/*; do [ -e \"$f\" ] && printf '%s ' \"${f##*/}\"; "
       "done; readlink /proc/self/fd/0 /proc/self/fd/2"},
      "", 4096, 10s);
  ::close(leaked);
  ASSERT_TRUE(exchange.has_value()) << exchange.error().message();
  EXPECT_EQ(exchange->end, ExchangeEnd::answered);
  EXPECT_EQ(exchange->answer.find(" " + std::to_string(leaked) + " "), std::string::npos)
      << exchange->answer;
  EXPECT_NE(exchange->answer.find("socket:"), std::string::npos) << exchange->answer;
  EXPECT_NE(exchange->answer.find("/dev/null"), std::string::npos) << exchange->answer;
}

// Whether the process `pid` is gone or only a zombie: once its group is killed, a child it left
// behind is collected by whoever adopted it, which may take a moment.
bool exchangedProgramEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int index = 0; index < 3 && stat >> field; ++index) {
  }
  return !stat || field == "Z";
}

// The caller's cancellation ends a program that would hold it until the time limit, and the child
// it started too. Only a wait of the whole limit would fail it.
TEST(ProgramExchange, ACancelledExchangeEndsTheProgramsGroupAtOnce) {
  test::TempDir folder;
  const std::string child = folder.path("child");
  const auto exchange = exchangeWithProgram(
      {"/bin/sh", "-c",
       "sleep 600 & echo $! > '" + child + ".new' && mv '" + child + ".new' '" + child + "'; wait"},
      "", 4096, std::chrono::minutes(10), [&child] { return ::access(child.c_str(), F_OK) == 0; });

  ASSERT_TRUE(exchange.has_value()) << exchange.error().message();
  EXPECT_EQ(exchange->end, ExchangeEnd::cancelled);
  EXPECT_EQ(exchange->exitStatus, 128 + SIGKILL);
  std::ifstream childId(child);
  pid_t sleeper = 0;
  ASSERT_TRUE(childId >> sleeper);
  EXPECT_TRUE(test::eventually([sleeper] { return exchangedProgramEnded(sleeper); }));
}

TEST(ProgramExchange, RefusesARelativeProgram) {
  const auto exchange = exchangeWithProgram({"sh"}, "", 10, 1s);
  ASSERT_FALSE(exchange.has_value());
  EXPECT_EQ(exchange.error(), std::errc::invalid_argument);
}

} // namespace
} // namespace lmr::platform
