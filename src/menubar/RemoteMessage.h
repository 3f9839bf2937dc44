#pragma once

#include "menubar/HelperVocabulary.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace lmr::menubar {

// A message as it came from the daemon.
class RemoteInMessage {
public:
  virtual ~RemoteInMessage() = default;
  virtual RemoteMessageMethod method() const = 0;
  virtual std::optional<RemoteMessageStatus> status() const = 0;
  // A JSON object when present.
  virtual const std::optional<nlohmann::json>& parameters() const = 0;
};

// A message to send to the daemon.
class RemoteOutMessage {
public:
  virtual ~RemoteOutMessage() = default;
  virtual RemoteMessageMethod method() const = 0;
  virtual std::optional<RemoteMessageStatus> status() const = 0;
  virtual const std::optional<nlohmann::json>& parameters() const = 0;
  // The wire dictionary: "method" always, "status" and "parameters" only when set.
  virtual nlohmann::json asDictionary() const = 0;
};

// The fields both kinds of message carry, and their description for log lines.
struct MessageFields {
  RemoteMessageMethod method = RemoteMessageMethod::reportEvent;
  std::optional<RemoteMessageStatus> status;
  std::optional<nlohmann::json> parameters;

  // "<typeName>: method = <name>, status = <0|1|none>, parameters = <JSON text|none>".
  std::string describe(std::string_view typeName) const;
};

class SocketInMessage final : public RemoteInMessage {
public:
  explicit SocketInMessage(MessageFields fields) : fields_(std::move(fields)) {}

  RemoteMessageMethod method() const override { return fields_.method; }
  std::optional<RemoteMessageStatus> status() const override { return fields_.status; }
  const std::optional<nlohmann::json>& parameters() const override { return fields_.parameters; }
  std::string debugDescription() const { return fields_.describe("SocketInMessage"); }

private:
  MessageFields fields_;
};

class SocketOutMessage final : public RemoteOutMessage {
public:
  explicit SocketOutMessage(MessageFields fields) : fields_(std::move(fields)) {}

  RemoteMessageMethod method() const override { return fields_.method; }
  std::optional<RemoteMessageStatus> status() const override { return fields_.status; }
  const std::optional<nlohmann::json>& parameters() const override { return fields_.parameters; }
  nlohmann::json asDictionary() const override;
  std::string debugDescription() const { return fields_.describe("SocketOutMessage"); }

private:
  MessageFields fields_;
};

} // namespace lmr::menubar
