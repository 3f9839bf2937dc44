#include "daemon/ServerContext.h"

#include "support/FakeAccounts.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lmr {
namespace {

// One uid has at most maxQueuedWorkPerUid scans and purges waiting; each place comes back when
// its work is done, and another uid's count is its own.
TEST(ServerContextTest, QueuedWorkIsBoundedPerUid) {
  const auto context = std::make_shared<ServerContext>(std::make_shared<test::FakeAccounts>());
  std::vector<std::shared_ptr<const void>> places;
  for (std::size_t index = 0; index < ServerContext::maxQueuedWorkPerUid; ++index) {
    places.push_back(context->takeQueuedWorkPlace(501, "purge"));
    ASSERT_NE(places.back(), nullptr) << index;
  }

  EXPECT_EQ(context->takeQueuedWorkPlace(501, "purge"), nullptr);
  EXPECT_NE(context->takeQueuedWorkPlace(502, "scan"), nullptr);

  places.pop_back();
  EXPECT_NE(context->takeQueuedWorkPlace(501, "scan"), nullptr);
  places.clear();
  EXPECT_TRUE(context->queuedWork.empty());
}

struct AdmissionCase {
  const char* label;
  uid_t uid;
  bool trusted;
  std::size_t admitted;
  bool otherUser;
};

// The console user's own client scans every group back to back, then purges each: none of it is
// refused, though the console user is no administrator. Every other untrusted uid keeps its
// bound. Root's, trusted peers' and the console user's work waits on scanQueue; another uid's on
// a queue of its own.
TEST(ServerContextTest, TheConsoleUsersClientIsServedWholeAndOtherUidsStayBounded) {
  constexpr std::size_t groups = 9;
  const AdmissionCase cases[] = {
      {"the console user", 501, false, 2 * groups, false},
      {"another user", 502, false, ServerContext::maxQueuedWorkPerUid, true},
      {"an administrator", 503, true, 2 * groups, false},
      {"root", 0, true, 2 * groups, false},
  };
  for (const AdmissionCase& each : cases) {
    auto accounts = std::make_shared<test::FakeAccounts>();
    accounts->addUser({"alice", 501, 20});
    accounts->setConsoleUser("alice");
    const auto context = std::make_shared<ServerContext>(accounts);
    PeerIdentity peer;
    peer.uid = each.uid;
    peer.accountName = each.uid == 501 ? "alice" : "someone";
    peer.trusted = each.trusted;
    std::vector<ServerContext::CleaningAdmission> admissions;
    for (std::size_t index = 0; index < 2 * groups; ++index) {
      const std::optional<ServerContext::CleaningAdmission> admission =
          context->admitCleaning(peer, index < groups ? "scan" : "purge");
      if (!admission) {
        break;
      }
      EXPECT_EQ(admission->otherUser, each.otherUser) << each.label;
      admissions.push_back(*admission);
    }
    EXPECT_EQ(admissions.size(), each.admitted) << each.label;
  }
}

// Each uid that is neither trusted nor at the console waits on a queue of its own, the same for
// all its work, which goes when its last work is done; root and the console user share scanQueue.
TEST(ServerContextTest, EachOtherUidWaitsOnAQueueOfItsOwn) {
  auto accounts = std::make_shared<test::FakeAccounts>();
  accounts->addUser({"alice", 501, 20});
  accounts->setConsoleUser("alice");
  const auto context = std::make_shared<ServerContext>(accounts);
  const auto admit = [&](uid_t uid, bool trusted) {
    PeerIdentity peer;
    peer.uid = uid;
    peer.accountName = uid == 501 ? "alice" : "someone";
    peer.trusted = trusted;
    std::optional<ServerContext::CleaningAdmission> admission =
        context->admitCleaning(peer, "scan");
    EXPECT_TRUE(admission.has_value()) << uid;
    return admission.value_or(ServerContext::CleaningAdmission{});
  };
  std::vector<ServerContext::CleaningAdmission> held = {
      admit(0, true), admit(501, false), admit(502, false), admit(502, false), admit(503, false)};

  EXPECT_EQ(held[0].queue, context->scanQueue);
  EXPECT_EQ(held[1].queue, context->scanQueue);
  EXPECT_NE(held[2].queue, context->scanQueue);
  EXPECT_EQ(held[2].queue, held[3].queue);
  EXPECT_NE(held[4].queue, context->scanQueue);
  EXPECT_NE(held[4].queue, held[2].queue);
  held.pop_back();
  EXPECT_FALSE(context->otherUsersScanQueues.contains(503));
  held.pop_back();
  EXPECT_TRUE(context->otherUsersScanQueues.contains(502));
  held.clear();
  EXPECT_TRUE(context->otherUsersScanQueues.empty());
}

struct PostponeCase {
  const char* label;
  uid_t uid;
  std::optional<std::string> consoleUser;
  bool postpones;
};

// Only root's and the console user's scans and purges postpone the background scan, and the
// console user is the one logged in now, not when the peer connected.
TEST(ServerContextTest, OnlyRootAndTheConsoleUserPostponeTheBackgroundScan) {
  const PostponeCase cases[] = {
      {"root", 0, std::nullopt, true},
      {"the console user", 501, "alice", true},
      {"another user", 502, "alice", false},
      {"a user while nobody is at the console", 501, std::nullopt, false},
  };
  for (const PostponeCase& each : cases) {
    auto accounts = std::make_shared<test::FakeAccounts>();
    accounts->addUser({"alice", 501, 20});
    accounts->addUser({"bob", 502, 20});
    accounts->setConsoleUser(each.consoleUser);
    const ServerContext context(accounts);
    PeerIdentity peer;
    peer.uid = each.uid;
    peer.accountName = each.uid == 501 ? "alice" : each.uid == 502 ? "bob" : "root";
    // Decided when it connected, when someone else was at the console.
    peer.consoleUser = !each.postpones;
    EXPECT_EQ(context.postponesBackgroundScan(peer), each.postpones) << each.label;
  }
}

} // namespace
} // namespace lmr
