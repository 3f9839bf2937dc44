/*
 * Checks LinuxAgentLink with both ends in one process: a daemon side that listens on a Unix
 * socket, and agents that connect to it, all under a temporary root. listen installs a delegate
 * that stores each accepted connection in the shared Kept and can refuse the first few. connect
 * makes an agent-side End. Each End exports a RecordingObject that answers one method, and it
 * counts invalidation and interruption handler calls. Link threads deliver calls and handlers, so
 * tests poll with eventually until a count or a call shows up.
 */
#include "platform/linux/LinuxAgentLink.h"
#include "support/Eventually.h"
#include "support/ScopedRoot.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace lmr::test {
namespace {

using platform::AgentConnection;
using platform::LinuxAgentLink;
using testing::ElementsAre;
using testing::HasSubstr;

// The service name is also the socket's file name under var/run in the temporary root.
constexpr const char* service = "com.northwick.lmr.UserAgentClient";

// Records the methods called on it; answers only the ones it was told to.
class RecordingObject final : public platform::ExportedObject {
public:
  explicit RecordingObject(std::string answered) : answered_(std::move(answered)) {}
  // Records every selector, answered or not, and reports success only for the one it was built
  // with. The lock is there because link threads call this while the test reads calls().
  bool perform(std::string_view selector) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(selector);
    return selector == answered_;
  }
  // Copies under the lock, so the caller gets a snapshot that later calls cannot change.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  std::string answered_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// One end with its handlers counted.
struct End {
  std::shared_ptr<AgentConnection> connection;
  std::shared_ptr<RecordingObject> object;
  // The counters live in shared_ptrs, so the handler lambdas can hold them by copy and never refer
  // back to the End.
  std::shared_ptr<std::atomic<int>> invalidations = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> interruptions = std::make_shared<std::atomic<int>>(0);

  End(std::shared_ptr<AgentConnection> made, const std::string& answered)
      : connection(std::move(made)), object(std::make_shared<RecordingObject>(answered)) {
    // Object and handlers are set before connect or the delegate call resume, so nothing arrives
    // before there is somewhere to put it.
    connection->setExportedObject(object);
    connection->setInvalidationHandler([count = invalidations] { ++*count; });
    connection->setInterruptionHandler([count = interruptions] { ++*count; });
  }
};

// Both ends of the link in one process, under a temporary root.
class LinuxAgentLinkTest : public testing::Test {
protected:
  // Keeps every connection but the first `refusals`.
  void listen(std::size_t refusals = 0) {
    auto listener = daemonLink_.listen(service);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    // The listener outlives the test (it is never closed), so it holds what it fills.
    (*listener)->setDelegate([kept = kept_, refusals](
                                 const std::shared_ptr<AgentConnection>& connection) {
      // The delegate runs on a link thread while the test reads ends through accepted().
      std::lock_guard lock(kept->mutex);
      // With refusals 2, the first two connections get false and the third is kept.
      if (kept->refused < refusals) {
        ++kept->refused;
        return false;
      }
      // Daemon ends answer "setupConnection", the call an agent sends.
      kept->ends.push_back(std::make_shared<End>(connection, "setupConnection"));
      // The connection is resumed before the delegate accepts it.
      connection->resume();
      return true;
    });
    (*listener)->resume();
  }

  std::shared_ptr<End> connect(LinuxAgentLink& link) {
    // Agent ends answer the method the daemon sends; everything else is only recorded.
    auto end = std::make_shared<End>(link.connectToService(service), "updateITunesLibrary");
    end->connection->resume();
    return end;
  }
  std::shared_ptr<End> connect() { return connect(agentLink_); }

  // Returns a copy taken under the lock, because the delegate may append at any time.
  std::vector<std::shared_ptr<End>> accepted() {
    std::lock_guard lock(kept_->mutex);
    return kept_->ends;
  }
  bool acceptedCount(std::size_t count) {
    return eventually([&] { return accepted().size() == count; });
  }

  TempDir root_;
  // Declared after root_ because members are built in order and this one needs root_'s path.
  ScopedRoot scopedRoot_{root_.path()};
  // The daemon side is built with an empty list; the agent side is given the test's own uid, which
  // the untrusted-user test shows is the list of users whose daemon an agent will talk to.
  LinuxAgentLink daemonLink_{{}};
  LinuxAgentLink agentLink_{{::geteuid()}};
  // Shared with the listener's delegate, which outlives the fixture.
  struct Kept {
    std::mutex mutex;
    std::size_t refused = 0;
    std::vector<std::shared_ptr<End>> ends;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

TEST_F(LinuxAgentLinkTest, MessagesGoBothWaysOverASocketUnderTheRoot) {
  listen();
  const std::string path = root_.path("var/run/com.northwick.lmr.UserAgentClient");
  EXPECT_EQ(LinuxAgentLink::socketPath(service), path);
  // lstat looks at the path itself, not at anything a link there might point to.
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // Mode 0666 lets an agent of any user connect.
  EXPECT_EQ(status.st_mode & 0777, 0666U);

  const auto agent = connect();
  agent->connection->send("setupConnection");
  ASSERT_TRUE(acceptedCount(1));
  const auto daemon = accepted()[0];
  ASSERT_TRUE(eventually([&] { return daemon->object->calls().size() == 1; }));
  EXPECT_THAT(daemon->object->calls(), ElementsAre("setupConnection"));
  // The daemon learns the agent's uid from the socket's peer credentials; here both sides share
  // one uid.
  EXPECT_EQ(daemon->connection->peerCredentials()->uid, ::geteuid());

  daemon->connection->send("updateITunesLibrary");
  daemon->connection->send("updateITunesLibrary");
  ASSERT_TRUE(eventually([&] { return agent->object->calls().size() == 2; }));
  // A healthy exchange fires no handler on either side.
  EXPECT_EQ(*agent->invalidations + *agent->interruptions + *daemon->invalidations, 0);
}

// The listening side invalidates a connection whose agent went; the agent's side is
// interrupted when the daemon goes, and invalidated (once) when it invalidates itself.
TEST_F(LinuxAgentLinkTest, EachSideSeesTheOtherGoAsThePartSays) {
  listen();
  const auto agent = connect();
  ASSERT_TRUE(acceptedCount(1));
  const auto daemon = accepted()[0];

  // The daemon ending the connection counts as an interruption for the agent, not an invalidation.
  daemon->connection->invalidate();
  ASSERT_TRUE(eventually([&] { return *agent->interruptions == 1; }));
  EXPECT_EQ(*agent->invalidations, 0);
  agent->connection->invalidate();
  // Invalidating twice still calls the handler only once.
  agent->connection->invalidate();
  ASSERT_TRUE(eventually([&] { return *agent->invalidations == 1; }));
  EXPECT_TRUE(eventually([&] { return *daemon->invalidations == 1; }));

  const auto second = connect();
  ASSERT_TRUE(acceptedCount(2));
  second->connection->invalidate();
  ASSERT_TRUE(eventually([&] { return *accepted()[1]->invalidations == 1; }));
  // An agent that goes cleanly leaves its daemon end invalidated with no failure reason.
  EXPECT_EQ(accepted()[1]->connection->failure(), std::nullopt);
}

TEST_F(LinuxAgentLinkTest, AConnectionToAMissingServiceIsInvalidated) {
  // Nothing listens, so the connection is invalidated, never interrupted, and its failure text
  // says why.
  const auto agent = connect();
  ASSERT_TRUE(eventually([&] { return *agent->invalidations == 1; }));
  EXPECT_EQ(*agent->interruptions, 0);
  EXPECT_THAT(agent->connection->failure().value_or(""), HasSubstr("cannot connect"));
  // A send on the ended connection must simply return.
  agent->connection->send("setupConnection");
}

// An agent talks only to a daemon of a trusted user; here the test's own user is not one.
TEST_F(LinuxAgentLinkTest, AServiceOfAnUntrustedUserIsNotTalkedTo) {
  listen();
  // Trusts only a uid that is not the daemon's, so the agent drops the connection.
  LinuxAgentLink wary{{::geteuid() + 1}};
  const auto agent = connect(wary);
  ASSERT_TRUE(eventually([&] { return *agent->invalidations == 1; }));
  EXPECT_THAT(agent->connection->failure().value_or(""), HasSubstr("not by a trusted user"));
}

TEST_F(LinuxAgentLinkTest, AtMostAFewConnectionsAreKeptOpen) {
  listen();
  std::vector<std::shared_ptr<End>> agents;
  // Two agents more than the limit; the first maxConnections are offered to the delegate.
  for (std::size_t index = 0; index < LinuxAgentLink::maxConnections + 2; ++index) {
    agents.push_back(connect());
  }
  ASSERT_TRUE(acceptedCount(LinuxAgentLink::maxConnections));
  // The ones over the limit are closed at once, never offered.
  ASSERT_TRUE(eventually([&] {
    return *agents[LinuxAgentLink::maxConnections]->interruptions == 1 &&
           *agents[LinuxAgentLink::maxConnections + 1]->interruptions == 1;
  }));
  EXPECT_EQ(accepted().size(), LinuxAgentLink::maxConnections);

  // Ending one kept connection frees a place, so one more agent is accepted. kept_ never drops
  // ends, hence maxConnections + 1 in all.
  agents[0]->connection->invalidate();
  ASSERT_TRUE(eventually([&] { return *accepted()[0]->invalidations == 1; }));
  connect();
  EXPECT_TRUE(acceptedCount(LinuxAgentLink::maxConnections + 1));
}

// A refused connection (a stranger's) gives its place back: strangers refused one after
// another, more of them than there are places, never lock out the agent that comes next.
TEST_F(LinuxAgentLinkTest, RefusedConnectionsGiveTheirPlacesBack) {
  // One more stranger than there are places, so places that refusals failed to hand back would
  // block the final agent.
  constexpr std::size_t strangers = LinuxAgentLink::maxConnections + 1;
  listen(strangers);
  for (std::size_t index = 0; index < strangers; ++index) {
    const auto stranger = connect();
    // Each refusal shows up as an interruption on the stranger's side; waiting for it before the
    // next connect keeps the refusals one after another.
    ASSERT_TRUE(eventually([&] { return *stranger->interruptions == 1; })) << index;
  }
  const auto agent = connect();
  ASSERT_TRUE(acceptedCount(1));
  agent->connection->send("setupConnection");
  EXPECT_TRUE(eventually([&] { return accepted()[0]->object->calls().size() == 1; }));
}

struct BadInputCase {
  const char* name;
  std::string bytes;
  const char* failure;
};

// Names the case in test output instead of printing its bytes.
void PrintTo(const BadInputCase& test, std::ostream* out) {
  *out << test.name;
}

class LinuxAgentLinkBadInputTest : public LinuxAgentLinkTest,
                                   public testing::WithParamInterface<BadInputCase> {};

// What breaks the rules ends the connection with a reason; nothing is delivered.
TEST_P(LinuxAgentLinkBadInputTest, EndsTheConnection) {
  const BadInputCase& test = GetParam();
  listen();
  // A raw socket sends bytes as given, skipping what AgentConnection would write.
  auto socket = platform::UnixSocket::connectTo(LinuxAgentLink::socketPath(service));
  ASSERT_TRUE(socket.has_value());
  // The daemon end must exist before the bad bytes arrive, so that its failure can be checked.
  ASSERT_TRUE(acceptedCount(1));
  const auto daemon = accepted()[0];
  (*socket)->writeAll(test.bytes);

  ASSERT_TRUE(eventually([&] { return *daemon->invalidations == 1; }));
  EXPECT_THAT(daemon->connection->failure().value_or(""), HasSubstr(test.failure));
  EXPECT_THAT(daemon->object->calls(), testing::Contains("setupConnection").Times(0));
  std::string rest;
  // A read of zero bytes means the daemon closed the socket.
  EXPECT_EQ((*socket)->read(rest).count, 0U);
}

// 5000 bytes passes the 4096-byte limit with or without a newline. Plain text is not JSON. An
// object without a "method" key is reported the same way as non-JSON. A method nobody answers is
// reported as such.
INSTANTIATE_TEST_SUITE_P(
    Messages, LinuxAgentLinkBadInputTest,
    testing::Values(
        BadInputCase{"ALongLine", std::string(5000, 'x'), "passed 4096 bytes"},
        BadInputCase{"ALongTerminatedLine", std::string(5000, 'x') + "\n", "passed 4096 bytes"},
        BadInputCase{"NotJson", "setupConnection\n", "not a JSON object"},
        BadInputCase{"NoMethod", "{\"name\":\"setupConnection\"}\n", "not a JSON object"},
        BadInputCase{"AnUnknownMethod", "{\"method\":\"shutdown\"}\n", "no method answers"}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

TEST_F(LinuxAgentLinkTest, AStaleSocketIsReplacedAndAnythingElseRefused) {
  listen();
  LinuxAgentLink again{{}};
  // A second listener on a live service succeeds: the socket file already there is replaced.
  EXPECT_TRUE(again.listen(service).has_value());

  ASSERT_EQ(::unlink(LinuxAgentLink::socketPath(service).c_str()), 0);
  // A regular file at the socket path is refused rather than removed.
  root_.writeFile("var/run/com.northwick.lmr.UserAgentClient", "a file");
  const auto refused = again.listen(service);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("other than a socket"));
}

TEST_F(LinuxAgentLinkTest, AFolderOthersCanWriteToIsRefused) {
  root_.makeDirectories("var/run");
  // A socket folder any user can write is refused before anything is made in it.
  ASSERT_EQ(::chmod(root_.path("var/run").c_str(), 0777), 0);
  const auto refused = daemonLink_.listen(service);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("writable by other users"));
}

} // namespace
} // namespace lmr::test

namespace lmr::test {
namespace {

// The daemon sends through the link from a purge: an agent that reads nothing must not hold it
// up. Once nothing more fits, the connection ends instead of waiting.
TEST_F(LinuxAgentLinkTest, SendingNeverWaitsForAnAgentThatDoesNotRead) {
  listen();
  // This client never reads, so the daemon's sends pile up in the socket.
  auto silent = platform::UnixSocket::connectTo(LinuxAgentLink::socketPath(service));
  ASSERT_TRUE(silent.has_value());
  ASSERT_TRUE(acceptedCount(1));
  const auto daemon = accepted()[0];
  // Sends up to 200000 messages or until the connection ends. The test only gets here if no send
  // blocks.
  for (int sent = 0; sent < 200000 && *daemon->invalidations == 0; ++sent) {
    daemon->connection->send("updateITunesLibrary");
  }
  ASSERT_TRUE(eventually([&] { return *daemon->invalidations == 1; }));
  EXPECT_THAT(daemon->connection->failure().value_or(""), HasSubstr("takes no more messages"));
  // Sending after the end must also return at once.
  daemon->connection->send("updateITunesLibrary");
}

} // namespace
} // namespace lmr::test
