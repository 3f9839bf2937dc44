#include "foundation/LogBacklog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace lmr::logging {
namespace {

TEST(LogBacklogTest, WaitsOnlyForWorkOpenedBeforeTheMark) {
  LogBacklog backlog;
  const LogBacklog::Ticket earlier = backlog.open();
  const LogBacklog::Ticket mark = backlog.mark();
  const LogBacklog::Ticket later = backlog.open();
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
  const LogBacklog::Ticket line = backlog.open();
  LogBacklog::Ticket write = 0;
  {
    const LogBacklog::Work composing(backlog, line);
    write = backlog.open(); // the sink's write, queued while the line is composed
  }
  EXPECT_EQ(write, line);
  const LogBacklog::Ticket mark = backlog.mark();
  EXPECT_GT(mark, line);
  EXPECT_TRUE(backlog.hasOpenWorkBefore(mark));
  backlog.close(write);
  EXPECT_FALSE(backlog.hasOpenWorkBefore(mark));
  // Outside any work, a new ticket is opened.
  EXPECT_NE(backlog.open(), line);
}

TEST(LogBacklogTest, WaiterWakesWhenTheLastEarlierTicketCloses) {
  LogBacklog backlog;
  const LogBacklog::Ticket first = backlog.open();
  const LogBacklog::Ticket second = backlog.open();
  const LogBacklog::Ticket mark = backlog.mark();
  auto waiter = std::async(std::launch::async, [&] { backlog.waitForWorkBefore(mark); });
  backlog.close(second);
  std::thread([&] { backlog.close(first); }).join();
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

} // namespace
} // namespace lmr::logging
