/*
 * Turns one decoded wire dictionary into an incoming message. The method must be a string the
 * helper knows. A status is taken only when it is an integer, and parameters only for the
 * preferences method and only when they are an object. Anything else is logged and refused with a
 * null result.
 */
#include "menubar/SocketMessageWrapper.h"

#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"

#include <string>

namespace lmr::menubar {

namespace {

// Null both when the value is not an object and when the key is absent, so callers need only one
// check.
const nlohmann::json* member(const nlohmann::json& message, std::string_view key) {
  if (!message.is_object()) {
    return nullptr;
  }
  const auto found = message.find(std::string(key));
  return found == message.end() ? nullptr : &*found;
}

} // namespace

std::shared_ptr<const RemoteInMessage>
SocketMessageWrapper::unwrappedMessage(const nlohmann::json& message) const {
  const nlohmann::json* name = member(message, RemoteMessageKey::method);
  if (name == nullptr || !name->is_string()) {
    QLog("LMR received a message without required 'method' field.");
    return nullptr;
  }
  const auto method = methodFromRawValue(name->get_ref<const std::string&>());
  if (!method) {
    QLog("LMR received message with unrecognized method: " + name->get<std::string>());
    return nullptr;
  }
  // Logged only once the method is known; the replace handler turns invalid UTF-8 inside strings
  // into replacement characters, so dump does not throw.
  QLog("Raw Message in Wrapper: " +
       message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  MessageFields fields;
  fields.method = *method;
  // A missing or non-integer status leaves the field at its default rather than refusing the
  // message.
  if (const nlohmann::json* status = member(message, RemoteMessageKey::status);
      status != nullptr && status->is_number_integer()) {
    fields.status = statusFromRawValue(status->get<std::int64_t>());
  }
  if (*method == RemoteMessageMethod::preferences) {
    if (const nlohmann::json* parameters = member(message, RemoteMessageKey::parameters);
        parameters != nullptr && parameters->is_object()) {
      fields.parameters = *parameters;
    }
  }
  return std::make_shared<SocketInMessage>(std::move(fields));
}

} // namespace lmr::menubar
