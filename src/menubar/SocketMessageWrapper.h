#pragma once

#include "menubar/RemoteMessage.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace lmr::menubar {

// Turns a wire dictionary into a message, or refuses it.
class MessageWrapper {
public:
  virtual ~MessageWrapper() = default;
  virtual std::shared_ptr<const RemoteInMessage>
  unwrappedMessage(const nlohmann::json& message) const = 0;
};

// Accepts the helper's own four methods only; "parameters" are kept for "preferences" alone.
class SocketMessageWrapper final : public MessageWrapper {
public:
  std::shared_ptr<const RemoteInMessage>
  unwrappedMessage(const nlohmann::json& message) const override;
};

} // namespace lmr::menubar
