#include "foundation/IPCMessage.h"

namespace lmr {

const std::string& IPCMessage::text() const {
  // call_once lets concurrent writers share one compact dump, built on first use.
  std::call_once(once_, [this] {
    text_ = dictionary_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  return text_;
}

} // namespace lmr
