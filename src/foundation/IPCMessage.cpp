#include "foundation/IPCMessage.h"

namespace lmr {

const std::expected<std::string, std::string>& IPCMessage::text() const {
  std::call_once(once_, [this] {
    try {
      text_.emplace(dictionary_.dump());
    } catch (const nlohmann::json::exception& error) {
      text_.emplace(std::unexpected{std::string(error.what())});
    }
  });
  return *text_;
}

} // namespace lmr
