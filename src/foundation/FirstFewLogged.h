#pragma once

#include <cstddef>

namespace lmr {

// Of a run of like log lines (one per key a request names), the first few are logged one by
// one and the others only counted, so that a request naming many keys costs the log a few lines.
class FirstFewLogged {
public:
  static constexpr std::size_t loggedOneByOne = 8;

  // Whether the next line of the run is to be logged; it is counted either way.
  bool next() { return ++seen_ <= loggedOneByOne; }
  // How many lines of the run were counted and not logged.
  std::size_t unlogged() const { return seen_ > loggedOneByOne ? seen_ - loggedOneByOne : 0; }

private:
  std::size_t seen_ = 0;
};

} // namespace lmr
