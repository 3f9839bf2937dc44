#include "platform/linux/ProgramExchange.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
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
  // A short limit only where it must pass: on a loaded machine a program may take far longer than
  // that to start and answer.
  const std::chrono::milliseconds limit = test.end == ExchangeEnd::timedOut ? 300ms : 30s;
  const auto exchange =
      exchangeWithProgram({"/bin/sh", "-c", test.script}, "the request", 4096, limit);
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

// A program stopped by a signal, whoever sent it, is ended within a few seconds of stopped time,
// however long its time limit: it holds the caller to no more. Only a wait of the whole limit
// would fail these.
struct StoppedProgramCase {
  const char* name;
  const char* script;
  // A request larger than the socket holds, so that the program stops before reading all of it.
  std::size_t requestBytes;
};

void PrintTo(const StoppedProgramCase& value, std::ostream* out) {
  *out << value.name;
}

class StoppedPrograms : public testing::TestWithParam<StoppedProgramCase> {};

TEST_P(StoppedPrograms, AreEndedOnceStoppedTooLong) {
  const StoppedProgramCase& test = GetParam();
  const auto exchange = exchangeWithProgram({"/bin/sh", "-c", test.script},
                                            std::string(test.requestBytes, 'r'), 4096, 20s);

  ASSERT_TRUE(exchange.has_value()) << exchange.error().message();
  EXPECT_EQ(exchange->end, ExchangeEnd::stopped);
  EXPECT_EQ(exchange->exitStatus, 128 + SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramExchange, StoppedPrograms,
    testing::Values(StoppedProgramCase{"whileItAnswers", "printf half; kill -STOP $$", 16},
                    StoppedProgramCase{"beforeReadingTheRequest", "kill -STOP $$; cat", 8 << 20},
                    StoppedProgramCase{"afterClosingItsAnswer", "exec <&- >&-; kill -STOP $$", 16}),
    [](const testing::TestParamInfo<StoppedProgramCase>& info) {
      return std::string(info.param.name);
    });

// Signals the program that wrote its id into `idFile`, from a thread of its own, as `signalling`
// says, until the exchange is over. Signals go through a descriptor of the process, so that none
// reaches another process that took its id once it was collected.
class SignalsTheExchangedProgram {
public:
  using Signalling =
      std::function<void(const std::function<void(int)>& send, const std::atomic<bool>& over)>;

  SignalsTheExchangedProgram(std::string idFile, Signalling signalling)
      : thread_([this, idFile = std::move(idFile), signalling = std::move(signalling)] {
          pid_t program = 0;
          if (!test::eventually([&] { return static_cast<bool>(std::ifstream(idFile) >> program); },
                                test::programPatience)) {
            return;
          }
          const int handle = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
          if (handle < 0) {
            return;
          }
          signalling(
              [handle](int signal) {
                ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
              },
              over_);
          ::close(handle);
        }) {}
  ~SignalsTheExchangedProgram() {
    over_ = true;
    thread_.join();
  }
  SignalsTheExchangedProgram(const SignalsTheExchangedProgram&) = delete;
  SignalsTheExchangedProgram& operator=(const SignalsTheExchangedProgram&) = delete;

private:
  std::atomic<bool> over_{false};
  std::thread thread_;
};

// A script that writes its id into `idFile` before it runs `then`.
std::string tellingItsId(const std::string& idFile, const std::string& then) {
  return "echo $$ > '" + idFile + ".new' && mv '" + idFile + ".new' '" + idFile + "' && " + then;
}

// Stopped and continued over and over, so that it is seldom seen stopped at any one moment, the
// program is still ended once its stopped time in all passes the bound.
TEST(ProgramExchange, AProgramStoppedAndContinuedOverAndOverIsEnded) {
  test::TempDir folder;
  const std::string idFile = folder.path("program");
  std::expected<ProgramExchange, std::error_code> exchange;
  {
    const SignalsTheExchangedProgram owner(
        idFile, [](const std::function<void(int)>& send, const std::atomic<bool>& over) {
          while (!over) {
            send(SIGSTOP);
            std::this_thread::sleep_for(20ms);
            send(SIGCONT);
            std::this_thread::sleep_for(30ms);
          }
        });
    exchange = exchangeWithProgram({"/bin/sh", "-c", tellingItsId(idFile, "exec sleep 600")}, "",
                                   4096, 20s);
  }

  ASSERT_TRUE(exchange.has_value()) << exchange.error().message();
  EXPECT_EQ(exchange->end, ExchangeEnd::stopped);
  EXPECT_EQ(exchange->exitStatus, 128 + SIGKILL);
}

// A program that works for longer than the stopped time may be, and is stopped once for a moment
// (its owner's job control), is not ended: it answers.
TEST(ProgramExchange, AWorkingProgramStoppedForAMomentAnswers) {
  test::TempDir folder;
  const std::string idFile = folder.path("program");
  std::expected<ProgramExchange, std::error_code> exchange;
  {
    const SignalsTheExchangedProgram owner(
        idFile, [](const std::function<void(int)>& send, const std::atomic<bool>&) {
          send(SIGSTOP);
          std::this_thread::sleep_for(300ms);
          send(SIGCONT);
        });
    exchange = exchangeWithProgram(
        {"/bin/sh", "-c", tellingItsId(idFile, "cat; sleep 3; printf ' worked'")}, "the request",
        4096, 30s);
  }

  ASSERT_TRUE(exchange.has_value()) << exchange.error().message();
  EXPECT_EQ(exchange->end, ExchangeEnd::answered);
  EXPECT_EQ(exchange->exitStatus, 0);
  EXPECT_EQ(exchange->answer, "the request worked");
}

// A conversation in turns: the first turn ends once the program's answer to it is whole, while
// the program waits for the next message; the last ends when it closes its answer.
TEST(ProgramConversation, TakesTurnsUntilTheProgramCloses) {
  auto conversation = ProgramConversation::start(
      {"/bin/sh", "-c", "read first; printf 'ready:%s\\n' \"$first\"; cat; printf ' done'"});
  ASSERT_TRUE(conversation.has_value()) << conversation.error().message();
  const auto endsALine = [](std::string_view answer) { return answer.ends_with('\n'); };

  const auto first = conversation->turn("one\n", false, 4096, 30s, {}, endsALine);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->end, ExchangeEnd::answered);
  EXPECT_EQ(first->answer, "ready:one\n");
  EXPECT_FALSE(first->closed);
  const auto last = conversation->turn("two", true, 4096, 30s, {}, {});
  ASSERT_TRUE(last.has_value()) << last.error().message();
  EXPECT_EQ(last->answer, "two done");
  EXPECT_TRUE(last->closed);
  ExchangeEnd end = ExchangeEnd::answered;
  EXPECT_EQ(conversation->finish(false, 30s, end), 0);
  EXPECT_EQ(end, ExchangeEnd::answered);
}

// A program that ends during a turn ends the conversation; one left waiting when the caller
// drops it is killed with its group.
TEST(ProgramConversation, EndsWithTheProgramOrKillsIt) {
  auto ending = ProgramConversation::start({"/bin/sh", "-c", "printf bye; exit 4"});
  ASSERT_TRUE(ending.has_value());
  const auto turn = ending->turn("", false, 4096, 30s, {}, [](std::string_view) { return false; });
  ASSERT_TRUE(turn.has_value());
  EXPECT_TRUE(turn->closed);
  EXPECT_EQ(turn->answer, "bye");
  ExchangeEnd end = ExchangeEnd::answered;
  EXPECT_EQ(ending->finish(false, 30s, end), 4);

  test::TempDir folder;
  const std::string child = folder.path("child");
  {
    auto waiting =
        ProgramConversation::start({"/bin/sh", "-c",
                                    "sleep 600 & echo $! > '" + child + ".new' && mv '" + child +
                                        ".new' '" + child + "'; printf ready; wait"});
    ASSERT_TRUE(waiting.has_value());
    const auto ready = waiting->turn("", false, 4096, 30s, {},
                                     [](std::string_view answer) { return answer == "ready"; });
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(ready->closed);
  }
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
