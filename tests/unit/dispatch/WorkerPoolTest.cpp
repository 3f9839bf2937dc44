#include "dispatch/WorkerPool.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace lmr::dispatch {
namespace {

using test::patience;

// Jobs that each wait until all of them have started: they finish only when every one got a
// thread of its own at once.
bool runTogether(int count) {
  struct Shared {
    Semaphore started;
    Semaphore release;
    Semaphore finished;
  };
  const auto shared = std::make_shared<Shared>();
  for (int index = 0; index < count; ++index) {
    WorkerPool::shared().submit([shared] {
      shared->started.signal();
      shared->release.wait();
      shared->finished.signal();
    });
  }
  bool allStarted = true;
  for (int index = 0; index < count && allStarted; ++index) {
    allStarted = shared->started.waitFor(patience);
  }
  for (int index = 0; index < count; ++index) {
    shared->release.signal();
  }
  for (int index = 0; index < count; ++index) {
    if (!shared->finished.waitFor(patience)) {
      return false;
    }
  }
  return allStarted;
}

TEST(WorkerPoolTest, EveryJobGetsAThreadAtOnceWhetherIdleWorkersWatchOrSleep) {
  ASSERT_TRUE(runTogether(48));
  // The workers of the first round are idle now, a few watching for a moment and then all of
  // them asleep; the next rounds must wake them or start more.
  ASSERT_TRUE(runTogether(64));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(runTogether(64));
}

TEST(WorkerPoolTest, ManyQuickHopsBetweenQueuesAreNeverLost) {
  // A request's path through the daemon: each block hands the next one to another queue, so
  // hand-offs race with workers going from watching to sleeping.
  constexpr int chains = 8;
  constexpr int hops = 5000;
  std::atomic<int> finished{0};
  Semaphore done;
  struct Chain {
    std::shared_ptr<Queue> queues[2];
    int left = hops;
  };
  std::vector<std::shared_ptr<Chain>> all;
  for (int index = 0; index < chains; ++index) {
    auto chain = std::make_shared<Chain>();
    chain->queues[0] = Queue::serial("test.pool.ping");
    chain->queues[1] = Queue::serial("test.pool.pong");
    all.push_back(chain);
  }
  std::function<void(Chain*)> hop = [&](Chain* chain) {
    if (--chain->left == 0) {
      if (++finished == chains) {
        done.signal();
      }
      return;
    }
    chain->queues[chain->left % 2]->async([&hop, chain] { hop(chain); });
  };
  for (const auto& chain : all) {
    chain->queues[0]->async([&hop, chain = chain.get()] { hop(chain); });
  }
  ASSERT_TRUE(done.waitFor(std::chrono::seconds(60)));
  EXPECT_EQ(finished.load(), chains);
}

} // namespace
} // namespace lmr::dispatch
