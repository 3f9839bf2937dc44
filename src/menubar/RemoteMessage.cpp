/*
 * Formats a message's fields as one log line and builds the dictionary that goes out on the
 * socket.
 */
#include "menubar/RemoteMessage.h"

#include "foundation/RemoteMessageKey.h"

namespace lmr::menubar {

std::string MessageFields::describe(std::string_view typeName) const {
  std::string text(typeName);
  text += ": method = ";
  text += rawValue(method);
  text += ", status = ";
  text += status ? std::to_string(static_cast<std::int64_t>(*status)) : "none";
  text += ", parameters = ";
  // Indent -1 gives compact text, and the replace handler substitutes invalid UTF-8 instead of
  // throwing, so describing a message cannot fail on a bad string.
  text += parameters ? parameters->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                     : "none";
  return text;
}

nlohmann::json SocketOutMessage::asDictionary() const {
  nlohmann::json dictionary = nlohmann::json::object();
  dictionary[std::string(RemoteMessageKey::method)] = std::string(rawValue(fields_.method));
  // status and parameters are left out when unset; status goes out as its integer, 0 or 1.
  if (fields_.status) {
    dictionary[std::string(RemoteMessageKey::status)] = static_cast<std::int64_t>(*fields_.status);
  }
  if (fields_.parameters) {
    dictionary[std::string(RemoteMessageKey::parameters)] = *fields_.parameters;
  }
  return dictionary;
}

} // namespace lmr::menubar
