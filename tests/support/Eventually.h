#pragma once

#include <chrono>
#include <thread>

namespace lmr::test {

// How long a test waits for something that should happen at once. Only a fault comes near it.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(10);
// How long a test waits for what a program it started without waiting leaves behind: starting a
// shell can take a while on a loaded machine.
inline constexpr std::chrono::milliseconds programPatience = std::chrono::seconds(30);

// Waits until `condition` holds, looking again every `interval`, for things that give no signal
// (a released reference, a line in a log file, a file mode). False once `limit` has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = patience,
                std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(interval);
  }
  return true;
}

} // namespace lmr::test
