#include "foundation/LogBacklog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace lmr::logging {
namespace {

TEST(LogBacklogTest, WaitsOnlyForWorkOpenedBeforeTheMark) {
  LogBacklog backlog;
  const LogBacklog::Ticket earlier = *backlog.open(0);
  const LogBacklog::Ticket mark = backlog.mark();
  const LogBacklog::Ticket later = *backlog.open(0);
  EXPECT_TRUE(backlog.hasOpenWorkBefore(mark));
  backlog.close(earlier);
  EXPECT_FALSE(backlog.hasOpenWorkBefore(mark));
  backlog.waitForWorkBefore(mark); // returns although `later` is still open
  EXPECT_TRUE(backlog.hasOpenWorkBefore(backlog.mark()));
  backlog.close(later);
  EXPECT_FALSE(backlog.hasOpenWorkBefore(backlog.mark()));
}

TEST(LogBacklogTest, WorkBegunInsideWorkKeepsItsTicketOpen) {
  LogBacklog backlog;
  const LogBacklog::Ticket line = *backlog.open(0);
  LogBacklog::Ticket write = 0;
  {
    const LogBacklog::Work composing(backlog, line);
    write = *backlog.open(0); // the sink's write, queued while the line is composed
  }
  EXPECT_EQ(write, line);
  const LogBacklog::Ticket mark = backlog.mark();
  EXPECT_GT(mark, line);
  EXPECT_TRUE(backlog.hasOpenWorkBefore(mark));
  backlog.close(write);
  EXPECT_FALSE(backlog.hasOpenWorkBefore(mark));
  // Outside any work, a new ticket is opened.
  EXPECT_NE(*backlog.open(0), line);
}

TEST(LogBacklogTest, WaiterWakesWhenTheLastEarlierTicketCloses) {
  LogBacklog backlog;
  const LogBacklog::Ticket first = *backlog.open(0);
  const LogBacklog::Ticket second = *backlog.open(0);
  const LogBacklog::Ticket mark = backlog.mark();
  auto waiter = std::async(std::launch::async, [&] { backlog.waitForWorkBefore(mark); });
  backlog.close(second);
  std::thread([&] { backlog.close(first); }).join();
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(LogBacklogTest, LinesPastTheHeldBytesAreDroppedAndCountedUntilTheSinkCatchesUp) {
  LogBacklog backlog(100);
  const auto first = backlog.open(60);
  const auto second = backlog.open(60); // the line that reaches the bound is still taken
  ASSERT_TRUE(first && second);
  EXPECT_EQ(backlog.heldBytes(), 120u);
  EXPECT_FALSE(backlog.open(1));
  EXPECT_FALSE(backlog.open(0));
  EXPECT_EQ(backlog.takeDroppedLines(), 2u);
  EXPECT_EQ(backlog.takeDroppedLines(), 0u);
  {
    // The rest of an admitted line (its write in the sink) is never dropped, nor counted twice.
    const LogBacklog::Work composing(backlog, *first);
    EXPECT_EQ(backlog.open(500), first);
    backlog.close(*first);
  }
  EXPECT_EQ(backlog.heldBytes(), 60u);
  const auto third = backlog.open(30);
  ASSERT_TRUE(third);
  backlog.close(*second);
  backlog.close(*third);
  EXPECT_EQ(backlog.heldBytes(), 0u);
  EXPECT_FALSE(backlog.hasOpenWorkBefore(backlog.mark()));
}

} // namespace
} // namespace lmr::logging
