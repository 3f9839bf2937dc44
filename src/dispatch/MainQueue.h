#pragma once

#include "dispatch/Queue.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace lmr::dispatch {

// The main queue of a program that has a main thread to give it: a serial queue whose blocks
// run on the thread that calls run() (or drain(), for a program whose main thread sits in an
// event loop of another library). No worker of the pool ever runs its blocks.
class MainQueue final : public Queue {
public:
  static constexpr const char* label = "com.apple.main-thread";

  // The one main queue of the process.
  static std::shared_ptr<MainQueue> shared();

  MainQueue() : Queue(label, QoS::userInteractive) {}

  using Queue::async;
  void async(Block block) override;
  bool isSerial() const override { return true; }

  // Runs the blocks as they come, on the calling thread, until stop() is called.
  void run();
  // Makes run() return once the block it is running (if any) has returned.
  void stop();
  // Runs the blocks pending at this moment on the calling thread and says how many ran.
  std::size_t drain();
  // Called on the submitting thread when a block arrives at an empty queue, so that a foreign
  // event loop can schedule a drain(). Set it before anything is submitted.
  void setWakeHandler(std::function<void()> handler);

private:
  bool runWithoutWaiting(const Block&) override { return false; }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Task> pending_;
  std::function<void()> wakeHandler_;
  bool stopped_ = false;
};

} // namespace lmr::dispatch
