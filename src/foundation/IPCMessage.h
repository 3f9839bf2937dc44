#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace lmr {

// A reply or push on its way out, shared by every connection that sends it: its text is made
// once, at the first write, however many clients it goes to.
class IPCMessage {
public:
  explicit IPCMessage(nlohmann::json dictionary) : dictionary_(std::move(dictionary)) {}
  IPCMessage(const IPCMessage&) = delete;
  IPCMessage& operator=(const IPCMessage&) = delete;

  const nlohmann::json& dictionary() const { return dictionary_; }
  // The compact JSON text. Paths and names are made valid UTF-8 before they are put in a
  // dictionary; should some text still not be, its bad bytes become U+FFFD rather than cost the
  // client its reply.
  const std::string& text() const;

private:
  nlohmann::json dictionary_;
  mutable std::once_flag once_;
  mutable std::string text_;
};

} // namespace lmr
