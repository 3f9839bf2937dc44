#pragma once

#include <chrono>
#include <thread>

namespace lmr::dispatch::waiting {

// How long a test waits for something that should happen at once. Only a fault comes near it.
constexpr auto patience = std::chrono::seconds(10);

// Waits until `condition` holds, for things that give no signal (a released reference).
template <typename Condition> bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace lmr::dispatch::waiting
