#pragma once

#include <cstdint>

namespace lmr::dispatch {

// One word of a thread's state that goes with the work the thread hands to a queue: taken when a
// block is submitted with async() (or an operation is added to an OperationQueue), and in force
// on the thread that runs it for as long as it runs. sync() runs its block on the caller's own
// thread, which keeps its word. A thread started otherwise begins with 0. The layer above gives
// the word its meaning: whose work the lines a thread logs are charged to (foundation's
// UidLogScope).
class TaskContext {
public:
  using Word = std::uint64_t;

  // The calling thread's word.
  static Word current();

  // While it lives, the calling thread's word is `word`; then it is the one before again.
  explicit TaskContext(Word word);
  ~TaskContext();
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;

private:
  Word outer_;
};

} // namespace lmr::dispatch
