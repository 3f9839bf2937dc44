// The request handlers over a server context of their own, with the store in a sandbox and the
// host memory faked: what a handler waits for, what a cancel stops, what a purge answers.

#include "daemon/RequestHandlers.h"
#include "daemon/ServerContext.h"
#include "daemon/WorkItemWithSelf.h"
#include "store/LMRData.h"

#include "support/Eventually.h"
#include "support/FakeAccounts.h"
#include "support/FakeHostMemory.h"
#include "support/SandboxTest.h"
#include "support/StoreFaults.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <utility>

namespace lmr::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t pageBytes = 4096;
constexpr std::uint64_t physicalBytes = 17'179'869'184;

// The client's end of one connection, which reads what the handlers answer.
class HandlerClient {
public:
  explicit HandlerClient(const std::shared_ptr<dispatch::Queue>& callbackQueue) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd_ = fds[0];
    connection =
        IPCConnection::make(std::make_shared<platform::UnixSocket>(fds[1]), nullptr, callbackQueue);
  }
  ~HandlerClient() {
    connection->stop();
    ::close(clientFd_);
  }
  HandlerClient(const HandlerClient&) = delete;
  HandlerClient& operator=(const HandlerClient&) = delete;

  // The next whole message, or none when none comes within `limit`.
  std::optional<json> receive(std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!json::accept(received_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{clientFd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char bytes[4096];
      const ssize_t count = ::read(clientFd_, bytes, sizeof bytes);
      if (count <= 0) {
        return std::nullopt;
      }
      received_.append(bytes, static_cast<std::size_t>(count));
    }
    return json::parse(std::exchange(received_, {}));
  }

  std::shared_ptr<IPCConnection> connection;

private:
  int clientFd_ = -1;
  std::string received_;
};

PeerIdentity peerOfUid(uid_t uid, bool trusted = false) {
  PeerIdentity peer;
  peer.uid = uid;
  peer.accountName = uid == 0 ? "root" : "alice";
  peer.trusted = trusted;
  return peer;
}

class RequestHandlersTest : public SandboxTest {
protected:
  RequestHandlersTest() {
    platform::Platform::current().hostMemory = hostMemory_;
    hostMemory_->setPageSize(pageBytes);
    hostMemory_->setFreePages(10);
    hostMemory_->setPurge({}, 25);
    hostMemory_->setPhysicalMemory(physicalBytes);
  }

  ~RequestHandlersTest() override {
    releaseHeldCall();
    // The work the handlers queued ends before the context and the seams go.
    context_->scanQueue->sync([] {});
    // The other users' queues go with their last work.
    EXPECT_TRUE(eventually([&] {
      bool idle = false;
      context_->socketLockQueue->sync([&] { idle = context_->otherUsersScanQueues.empty(); });
      return idle;
    }));
    context_->lmrQueue->sync([] {});
    context_->dataSyncQueue->sync([] {});
  }

  // Runs the handler on dataSyncQueue, where the dispatcher runs it, and returns at once.
  void handle(RequestHandler handler, HandlerClient& client, json message,
                PeerIdentity peer = peerOfUid(0, true)) {
    context_->dataSyncQueue->async(
        [context = context_, handler, connection = client.connection,
         message = std::move(message), peer = std::move(peer)]() mutable {
          handler(*context, Request{connection, message, peer});
        });
  }

  // Holds the store's queue, as a long store operation does, until the promise is kept.
  std::promise<void> occupyStore() {
    std::promise<void> release;
    context_->lmrQueue->async([done = release.get_future().share()] { done.wait(); });
    return release;
  }

  // Holds the first `call` to the file-system seam (a path being judged, say) on the thread that
  // makes it, until releaseHeldCall().
  void holdFirstCall(std::string_view call) {
    fileSystem_->beforeCall([this, held = false, name = std::string(call),
                             released = heldCallRelease_.get_future().share()](
                                std::string_view made, const std::string&) mutable {
      if (made == name && !std::exchange(held, true)) {
        heldCallReached_.set_value();
        released.wait();
      }
    });
  }

  // Whether the call held by holdFirstCall() came.
  bool firstCallHeld() {
    return heldCallReached_.get_future().wait_for(patience) == std::future_status::ready;
  }

  void releaseHeldCall() {
    if (!std::exchange(heldCallReleased_, true)) {
      heldCallRelease_.set_value();
    }
  }

  template <class Body> auto withStore(Body body) {
    decltype(body(std::declval<LMRData&>())) result{};
    context_->lmrQueue->sync(
        [&] { EXPECT_TRUE(context_->withStore([&](LMRData& data) { result = body(data); })); });
    return result;
  }

  std::vector<MOScanGroup> purgeRuns() {
    return withStore([](LMRData& data) {
      std::vector<MOScanGroup> runs;
      for (StoredRow& row : data.read(LMRData::entityNames.scanGroup, "created", LMRData::asc, 0,
                                      LMRData::purgeRuns())) {
        runs.push_back(std::get<MOScanGroup>(std::move(row)));
      }
      return runs;
    });
  }

  static json purgeOfMemory(int modules, bool complete = false) {
    json list = json::array();
    for (int module = 0; module < modules; ++module) {
      list.push_back({{"moduleName", "Memory"}});
    }
    return {{"method", "purge"},
            {"parameters", {{"modules", list}, {"isCompletePurge", complete}}}};
  }

  static json memoryEntry(std::uint64_t cleaned = 25 * pageBytes) {
    return {{"moduleName", "Memory"},
            {"lastCleanedBytes", cleaned},
            {"totalCleanedBytes", physicalBytes}};
  }

  std::promise<void> heldCallReached_;
  std::promise<void> heldCallRelease_;
  bool heldCallReleased_ = false;
  // Made before the store opens, so that its file goes through the faults.
  StoreFaults storeFaults_;
  std::shared_ptr<FakeHostMemory> hostMemory_ = std::make_shared<FakeHostMemory>();
  std::shared_ptr<ServerContext> context_ =
      std::make_shared<ServerContext>(std::make_shared<FakeAccounts>());
};

// While the store is busy, the dispatcher's queue still answers another client: no handler waits
// there for the store, not one storing an event, nor the first read of the preferences.
TEST_F(RequestHandlersTest, AnotherClientIsAnsweredWhileTheStoreIsBusy) {
  struct Case {
    const char* name;
    bool preferencesLoaded;
    std::optional<json> before;
  };
  const Case cases[] = {
      {"an event is stored",
       true,
       json{{"method", "reportEvent"},
            {"parameters", {{"action", "a"}, {"category", "c"}, {"name", "n"}}}}},
      {"the preferences were never read", false, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    context_ = std::make_shared<ServerContext>(std::make_shared<FakeAccounts>());
    if (test.preferencesLoaded) {
      context_->lmrQueue->sync([&] { context_->loadPreferences(); });
    }
    HandlerClient reporter(context_->dataSyncQueue);
    HandlerClient other(context_->dataSyncQueue);
    std::promise<void> release = occupyStore();
    if (test.before) {
      handle(requests::reportEvent, reporter, *test.before, peerOfUid(501));
    }
    handle(requests::getPreferences, other, {{"method", "getPreferences"}}, peerOfUid(502));

    const std::optional<json> reply = other.receive();
    release.set_value();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["method"], "preferences");
    if (test.before) {
      EXPECT_EQ(withStore([](LMRData& data) {
                  return data.read(LMRData::entityNames.reportedEvents).size();
                }),
                1U)
          << "the event is stored once the store is free";
    }
  }
}

// An untrusted peer's path is judged against the file system by the work, not where every client
// waits: while that judging is held, another client is answered; then the module whose path
// passes a link (though back into the home) is left out with a log line.
TEST_F(RequestHandlersTest, AnotherClientIsAnsweredWhileAPathIsJudged) {
  PeerIdentity alice = peerOfUid(501);
  alice.homeFolder = sandbox_.path(sandbox_.addUser("alice"));
  sandbox_.makeDirectories("Users/alice/Music");
  sandbox_.makeSymlink(*alice.homeFolder + "/Music", "Users/alice/to-music");
  const std::string throughLink = *alice.homeFolder + "/to-music";
  holdFirstCall("reachBelow");
  HandlerClient purger(context_->dataSyncQueue);
  HandlerClient other(context_->dataSyncQueue);
  const auto log = captureLog();
  const json module = {{"moduleName", "Duplicates"}, {"path", throughLink}};
  handle(requests::purge, purger,
         {{"method", "purge"},
          {"parameters", {{"userName", "alice"}, {"modules", json::array({module})}}}},
         alice);
  ASSERT_TRUE(firstCallHeld());

  handle(requests::getPreferences, other, {{"method", "getPreferences"}}, peerOfUid(502));
  const std::optional<json> answer = other.receive();
  releaseHeldCall();

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["method"], "preferences");
  const std::optional<json> purged = purger.receive();
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ((*purged)["parameters"]["modules"], json::array());
  EXPECT_TRUE(eventually([&] {
    return log->contains("Purge module left out for uid 501: path \"" + throughLink +
                         "\" is not reached from the peer's home without a link");
  }));
}

// Another user's scan runs on a queue of its uid's own: while it is held (its path being
// judged), root's scan is answered, and so is a third uid's; the held one is answered once it
// goes on.
TEST_F(RequestHandlersTest, ScansOfRootAndOfOtherUidsAreAnsweredWhileAUsersScanIsHeld) {
  PeerIdentity alice = peerOfUid(501);
  alice.homeFolder = sandbox_.path(sandbox_.addUser("alice"));
  holdFirstCall("reachBelow");
  HandlerClient alicesClient(context_->dataSyncQueue);
  handle(requests::scan, alicesClient,
         {{"method", "scan"},
          {"parameters",
           {{"moduleName", "BigFiles"}, {"userName", "alice"}, {"path", *alice.homeFolder}}}},
         alice);
  ASSERT_TRUE(firstCallHeld());

  for (const PeerIdentity& other : {peerOfUid(0, true), peerOfUid(502)}) {
    SCOPED_TRACE("uid " + std::to_string(other.uid));
    HandlerClient othersClient(context_->dataSyncQueue);
    handle(requests::scan, othersClient,
           {{"method", "scan"}, {"parameters", {{"moduleName", "Threats"}}}}, other);
    const std::optional<json> othersResults = othersClient.receive();
    ASSERT_TRUE(othersResults.has_value());
    EXPECT_EQ((*othersResults)["method"], "scanResults");
  }
  releaseHeldCall();

  const std::optional<json> alicesResults = alicesClient.receive();
  ASSERT_TRUE(alicesResults.has_value());
  EXPECT_EQ((*alicesResults)["method"], "scanResults");
}

// A search without its "path" has nothing to search: it is answered 0, says why, and leaves the
// group's last stored scan (the background scan's of the home, say) for the purges and the
// background results.
TEST_F(RequestHandlersTest, ASearchWithoutPathSaysWhyAndKeepsTheStoredScan) {
  const std::string home = sandbox_.path(sandbox_.addUser("alice"));
  sandbox_.writeFile("Users/alice/a/report.txt", "the same content, twice");
  sandbox_.writeFile("Users/alice/b/report.txt", "the same content, twice");
  HandlerClient client(context_->dataSyncQueue);
  const auto scanOf = [&](json parameters) {
    handle(requests::scan, client, {{"method", "scan"}, {"parameters", std::move(parameters)}});
    const std::optional<json> reply = client.receive();
    EXPECT_TRUE(reply.has_value());
    return reply ? (*reply)["parameters"] : json::object();
  };
  const auto storedSize = [&](const char* group) {
    return withStore([&](LMRData& data) {
      const auto stored = data.loadLastScanGroup(group, "alice");
      return stored ? stored->size : -1;
    });
  };
  scanOf({{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", home}});
  ASSERT_EQ(storedSize("Duplicates"), 46);

  // An empty "path" names no folder either: it is a missing one, with that one reason.
  for (const std::optional<std::string>& path :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    for (json parameters : {json{{"moduleName", "Duplicates"}, {"userName", "alice"}},
                            json{{"moduleName", "BigFiles"}, {"userName", "alice"}},
                            json{{"moduleName", "Duplicates"},
                                 {"userName", "alice"},
                                 {"submodules", {{{"submoduleName", "Duplicates"}}}}}}) {
      if (path) {
        parameters["path"] = *path;
      }
      SCOPED_TRACE(parameters.dump());
      const auto log = captureLog();
      EXPECT_EQ(scanOf(parameters)["moduleSize"], 0);
      const std::string group = parameters["moduleName"];
      EXPECT_TRUE(eventually([&] {
        return log->contains("Wrong request for " + group +
                             ": no \"path\", the folder it searches; its result is not stored");
      }));
      EXPECT_FALSE(log->contains("no such folder"));
    }
  }

  EXPECT_EQ(storedSize("Duplicates"), 46);
  EXPECT_EQ(storedSize("BigFiles"), -1);
}

// The cancel rule is judged against the operation the handler cancels, whatever ran when the
// request was dispatched, on scanQueue or on the queue of the uid that started it; beside the
// latter, the operation a third uid runs on its own queue stops for a trusted peer only.
TEST_F(RequestHandlersTest, ACancelStopsOnlyWhatThePeerMayStop) {
  struct Case {
    const char* name;
    PeerIdentity peer;
    bool cancels;
  };
  const Case cases[] = {
      {"the uid that started it", peerOfUid(501), true},
      {"another uid", peerOfUid(502), false},
      {"a trusted peer", peerOfUid(0, true), true},
  };
  HandlerClient client(context_->dataSyncQueue);
  for (const auto& [method, handler, scan, otherUser] :
       {std::tuple{"cancelScan", &requests::cancelScan, true, false},
        std::tuple{"cancelScan", &requests::cancelScan, true, true},
        std::tuple{"cancelPurge", &requests::cancelPurge, false, false},
        std::tuple{"cancelPurge", &requests::cancelPurge, false, true}}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(method) + " by " + test.name +
                   (otherUser ? " on its uid's queue" : ""));
      const auto log = captureLog();
      const auto running = makeWorkItemWithSelf([](const auto&) {});
      const auto thirdUids = makeWorkItemWithSelf([](const auto&) {});
      context_->socketLockQueue->sync([&] {
        context_->recordRunning(scan, otherUser, RunningOperation{running, 501, false});
        if (otherUser) {
          context_->recordRunning(scan, true, RunningOperation{thirdUids, 503, false});
        }
      });

      handle(handler, client, {{"method", method}}, test.peer);
      context_->dataSyncQueue->sync([] {});

      EXPECT_EQ(running->isCancelled(), test.cancels);
      EXPECT_EQ(thirdUids->isCancelled(), otherUser && test.peer.trusted);
      if (!test.cancels) {
        EXPECT_TRUE(eventually([&] {
          return log->contains("Refused " + std::string(method) + " from uid 502: the running");
        }));
      }
      context_->socketLockQueue->sync([&] {
        context_->forgetRunning(scan, otherUser, 501);
        context_->forgetRunning(scan, true, 503);
      });
    }
  }
}

TEST_F(RequestHandlersTest, AMemoryPurgeAnswersThePhysicalMemoryAsItsTotal) {
  HandlerClient client(context_->dataSyncQueue);
  handle(requests::purge, client, purgeOfMemory(2));

  const std::optional<json> reply = client.receive();

  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["method"], "purgeResults");
  EXPECT_EQ((*reply)["parameters"]["modules"], json::array({memoryEntry(), memoryEntry()}));
  EXPECT_EQ(purgeRuns().size(), 2U);
}

// A cancel during a purge: the group being purged is purged and stored, the rest is not, no
// reply goes out and the clean history stays as it was.
TEST_F(RequestHandlersTest, ACancelDuringAPurgeStopsItBeforeTheNextGroup) {
  HandlerClient client(context_->dataSyncQueue);
  json cancel = {{"method", "cancelPurge"}};
  const PeerIdentity starter = peerOfUid(501);
  hostMemory_->whilePurging([&] {
    context_->dataSyncQueue->sync(
        [&] { requests::cancelPurge(*context_, Request{client.connection, cancel, starter}); });
  });
  const auto log = captureLog();
  handle(requests::purge, client, purgeOfMemory(3, true), peerOfUid(501));

  ASSERT_TRUE(eventually([&] { return log->contains("Purge operation cancelled. Be careful!"); }));
  EXPECT_FALSE(client.receive(std::chrono::milliseconds(100)).has_value());
  const std::vector<std::string> calls = hostMemory_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "purgeBufferCache"), 1);
  EXPECT_EQ(purgeRuns().size(), 1U);
  EXPECT_FALSE(withStore([](LMRData& data) {
                 return data.getCleanHistory()->lastCompleteCleanDate.has_value();
               }));
}

// A group whose purge cannot be stored (the disk is full) is left out of the reply; the groups
// before and after it are stored and answered.
TEST_F(RequestHandlersTest, AGroupThatCannotBeStoredIsLeftOutOfTheAnswer) {
  HandlerClient client(context_->dataSyncQueue);
  int purges = 0;
  hostMemory_->whilePurging([&] {
    ++purges;
    storeFaults_.set(purges == 2 ? StoreFaults::Fault::diskFull : StoreFaults::Fault::none);
  });
  const auto log = captureLog();
  handle(requests::purge, client, purgeOfMemory(3));

  const std::optional<json> reply = client.receive();

  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["parameters"]["modules"], json::array({memoryEntry(), memoryEntry()}));
  EXPECT_EQ(purgeRuns().size(), 2U);
  EXPECT_TRUE(eventually(
      [&] { return log->contains("Purge of Memory not answered: it could not be stored"); }));
}

} // namespace
} // namespace lmr::test
