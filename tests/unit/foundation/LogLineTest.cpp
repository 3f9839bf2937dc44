/*
 * Tests the pieces of a log line: the file and function names taken from a source location, the
 * prefix built from them with a thread tag, and printf-style formatting with string arguments.
 * Each table pairs inputs with expected outputs, and a failure message shows the input that
 * failed.
 */
#include "foundation/LogLine.h"

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <thread>
#include <vector>

namespace lmr::logging {
namespace {

TEST(FileNameOfTest, TakesTheLastPathComponent) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // The result is the last non-empty component, so "/trailing/" gives "trailing". An empty path,
  // only slashes, or a name that is not valid UTF-8 gives "Unknown file".
  const Case cases[] = {
      {"/work/main/src/foundation/IPCConnection.cpp", "IPCConnection.cpp"},
      {"src/daemon/Server.cpp", "Server.cpp"},
      {"Bare.cpp", "Bare.cpp"},
      {"/dir with space/File Name.cpp", "File Name.cpp"},
      {"/trailing/", "trailing"},
      {"", "Unknown file"},
      {"/", "Unknown file"},
      {"///", "Unknown file"},
      {"/bad/\xFF.cpp", "Unknown file"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(fileNameOf(testCase.path), testCase.expected) << testCase.path;
  }
}

TEST(BareFunctionNameTest, StripsSignaturesOfBothCompilers) {
  struct Case {
    std::string signature;
    std::string expected;
  };
  // Signatures in both compilers' styles of function_name(). Only the name before the parameter
  // list is kept, without scope, return type or template suffix, and inside a lambda the enclosing
  // function is named. Input with no recognisable name comes back unchanged.
  const Case cases[] = {
      {"void lmr::IPCConnection::start()", "start"},
      {"int main()", "main"},
      {"static std::unique_ptr<lmr::FileLogger> lmr::FileLogger::open(const std::string&)", "open"},
      {"std::map<std::string, int> lmr::Store<T>::load(int) const [with T = int]", "load"},
      {"void lmr::Box<T>::put(T) [T = int]", "put"},
      {"lmr::Scanner::Scanner(int)", "Scanner"},
      {"lmr::Scanner::~Scanner()", "~Scanner"},
      {"void {anonymous}::helper()", "helper"},
      {"void (anonymous namespace)::helper()", "helper"},
      {"decltype(auto) lmr::value()", "value"},
      // Inside a lambda: the enclosing function.
      {"lmr::Server::accept()::<lambda()>", "accept"},
      {"auto lmr::Server::accept()::(anonymous class)::operator()() const", "accept"},
      {"bool lmr::URL::operator==(const lmr::URL&) const", "operator=="},
      {"bool lmr::operator<(const A&, const B&)", "operator<"},
      {"lmr::Thing::operator bool() const", "operator bool"},
      {"void lmr::Callable::operator()(int)", "operator()"},
      {"", ""},
      {"lmr::<lambda()>", "lmr::<lambda()>"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(bareFunctionName(testCase.signature), testCase.expected) << testCase.signature;
  }
}

// where() captures a location inside a member function, so the prefix must drop the class and keep
// just the function name.
struct Widget {
  std::source_location where() const { return std::source_location::current(); }
};

TEST(LinePrefixTest, NamesTheCallSiteOfThisCompiler) {
  const std::source_location site = Widget().where();
  // The expected layout is "<tag> file function[line]: ".
  EXPECT_EQ(linePrefix("Main", site),
            "<Main> LogLineTest.cpp where[" + std::to_string(site.line()) + "]: ");
  const std::source_location inLambda = [] { return std::source_location::current(); }();
  // A lambda inside the test body resolves to its enclosing function, TestBody.
  EXPECT_EQ(bareFunctionName(inLambda.function_name()), "TestBody");
}

TEST(LinePrefixTest, UnknownSiteHasUnknownFile) {
  EXPECT_EQ(linePrefix("BG", std::source_location()), "<BG> Unknown file [0]: ");
}

TEST(ThreadTagTest, MainOnTheMainThreadAndBGElsewhere) {
  // The test body runs on the main thread, so it is tagged Main; any other thread is BG.
  EXPECT_EQ(threadTag(), "Main");
  std::string_view other;
  std::thread([&] { other = threadTag(); }).join();
  EXPECT_EQ(other, "BG");
}

TEST(FormatMessageTest, EachConversionTakesTheNextArgument) {
  struct Case {
    std::string format;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // %% becomes %. A conversion with no argument left becomes empty. Unknown or width-qualified
  // conversions stay as written. Arguments are inserted as they are and never read as formats.
  const Case cases[] = {
      {"Bytes read: %@, read data: %@",
       {"12", "{\"a\":1}"},
       "Bytes read: 12, read data: {\"a\":1}"},
      {"%d of %lu", {"3", "7"}, "3 of 7"},
      {"%ld %lld %llu %i %u %s %zu %qd",
       {"1", "2", "3", "4", "5", "six", "7", "8"},
       "1 2 3 4 5 six 7 8"},
      {"100%% done", {}, "100% done"},
      {"%%@ stays", {"unused"}, "%@ stays"},
      {"no conversions", {"extra"}, "no conversions"},
      {"missing: [%@]", {}, "missing: []"},
      {"unknown %x and %5d kept: %@", {"a"}, "unknown %x and %5d kept: a"},
      {"trailing %", {}, "trailing %"},
      {"%@%@", {"a", "b"}, "ab"},
      {"arguments are not formats: %@", {"%d"}, "arguments are not formats: %d"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(formatMessage(testCase.format, testCase.arguments), testCase.expected)
        << testCase.format;
  }
}

} // namespace
} // namespace lmr::logging
