#pragma once

#include <expected>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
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
  // The compact JSON text, or the serialiser's message when the dictionary cannot be serialised
  // (a string that is not UTF-8, say).
  const std::expected<std::string, std::string>& text() const;

private:
  nlohmann::json dictionary_;
  mutable std::once_flag once_;
  mutable std::optional<std::expected<std::string, std::string>> text_;
};

} // namespace lmr
