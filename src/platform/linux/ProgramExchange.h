#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lmr::platform {

// How a program run by exchangeWithProgram ended.
enum class ExchangeEnd {
  // It closed its answer and ended within the time.
  answered,
  // It was still running at the time limit: it was killed.
  timedOut,
  // It answered more than the limit allowed: it was killed.
  answerTooLong,
  // The caller's cancellation came while it ran: it was killed.
  cancelled,
  // It was seen stopped (by a signal) for longer than kLongestStoppedTime in all: it was killed.
  stopped,
};

struct ProgramExchange {
  ExchangeEnd end = ExchangeEnd::answered;
  // The exit code, or 128 plus the signal number when a signal ended it.
  int exitStatus = 0;
  // What it wrote to its standard output, at most the limit.
  std::string answer;
};

// Starts the program at the absolute path `arguments[0]` with one socket as its standard input
// and output, /dev/null as its standard error, in a process group of its own, with no other
// descriptor of the caller (whatever they were opened with), an empty signal mask and every
// signal's default action. Writes `request` to it and ends the request; reads its answer. The
// program is an untrusted party: the caller waits at most `timeLimit` in all, for the request to
// go and the answer to come and the program to end, and keeps at most `answerLimit` bytes; past
// either the program's group is killed. `isCancelled`, when given, is asked each time the caller
// has waited kCancellationPollInterval with nothing from the program, until the program closes
// its answer: once it answers true, the program's group is killed (an answer already there is
// still read first). A program stopped by a signal does no work on the exchange: whoever may
// signal it (its owner, once it runs as someone else) could hold the caller to the whole time
// limit, or stop and continue it over and over. It is looked at every kCancellationPollInterval
// until it is collected, and each look that finds it stopped, or continued since the last one,
// counts the time since the last look; once that passes kLongestStoppedTime its group is
// killed. Fails with the error that kept the program from starting or from being talked to.
// `given`, when not -1, is the one more descriptor the program gets, as kGivenDescriptor.
std::expected<ProgramExchange, std::error_code>
exchangeWithProgram(const std::vector<std::string>& arguments, std::string_view request,
                    std::size_t answerLimit, std::chrono::milliseconds timeLimit,
                    const std::function<bool()>& isCancelled = {}, int given = -1);

// A program talked with in turns, as exchangeWithProgram talks with one in a single turn: each
// turn sends a message and reads until the program has answered it whole (as the caller's
// `isWhole` judges what came) or closed its answer, bounded as that exchange is. Between turns
// the program waits for the next message, and nothing of it is looked at. Whatever way the
// conversation ends, the program's group is killed unless it ended by itself.
class ProgramConversation {
public:
  // Starts the program as exchangeWithProgram does; fails with the error that kept it from
  // starting.
  static std::expected<ProgramConversation, std::error_code>
  start(const std::vector<std::string>& arguments, int given = -1);

  ProgramConversation(ProgramConversation&& other) noexcept;
  ProgramConversation& operator=(ProgramConversation&&) = delete;
  ProgramConversation(const ProgramConversation&) = delete;
  ProgramConversation& operator=(const ProgramConversation&) = delete;
  ~ProgramConversation();

  struct Turn {
    ExchangeEnd end = ExchangeEnd::answered;
    // What the program wrote in this turn, at most the limit.
    std::string answer;
    // Whether it closed its answer: it will say nothing more.
    bool closed = false;
  };

  // Sends `message`, ending the program's input after it when `last`, and reads until
  // `isWhole` (given all that came in this turn; none: only the program's close ends the turn)
  // answers true, the program closes its answer, or a bound ends the turn (then the program's
  // group is killed and the conversation is over). Fails with the error that kept the program
  // from being talked to.
  std::expected<Turn, std::error_code> turn(std::string_view message, bool last,
                                            std::size_t answerLimit,
                                            std::chrono::milliseconds timeLimit,
                                            const std::function<bool()>& isCancelled,
                                            const std::function<bool(std::string_view)>& isWhole);

  // Ends the conversation: ends the program's input and waits until it ended, at most
  // `timeLimit` (and only while it is not stopped too long), killing its group past that or at
  // once when `kill`. Gives its exit code (128 plus the signal number when a signal ended it),
  // and sets `end` to why it was killed when it had to be.
  int finish(bool kill, std::chrono::milliseconds timeLimit, ExchangeEnd& end);

private:
  ProgramConversation(int socket, pid_t child);

  int socket_ = -1;
  pid_t child_ = 0;
  // How it ended, once collected.
  int status_ = 0;
};

inline constexpr std::chrono::milliseconds kCancellationPollInterval{100};
inline constexpr std::chrono::milliseconds kLongestStoppedTime{2000};
// Where a program run by exchangeWithProgram finds the descriptor it was given.
inline constexpr int kGivenDescriptor = 3;

} // namespace lmr::platform
