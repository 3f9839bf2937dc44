#pragma once

namespace lmr {

// What the daemon may ask of the per-user agent. Messages are one-way: the sender does not wait
// and learns nothing of their delivery or outcome.
class UserAgent {
public:
  virtual ~UserAgent() = default;
  // Asks the agent to have iTunes update its library.
  virtual void updateITunesLibrary() = 0;
};

} // namespace lmr
