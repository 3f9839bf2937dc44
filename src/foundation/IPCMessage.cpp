#include "foundation/IPCMessage.h"

namespace lmr {

const Expected<std::string, std::string>& IPCMessage::text() const {
  std::call_once(once_, [this] {
    try {
      text_.emplace(dictionary_.dump());
    } catch (const nlohmann::json::exception& error) {
      text_.emplace(Unexpected{std::string(error.what())});
    }
  });
  return *text_;
}

} // namespace lmr
