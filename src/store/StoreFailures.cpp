/*
 * Logs a store failure with its message, then throws it as StoreFailure.
 */
#include "store/StoreFailures.h"

#include "foundation/QLog.h"

namespace lmr::store {

void fail(const std::string& message) {
  QLog("Store failure: %@", message);
  throw StoreFailure(message);
}

} // namespace lmr::store
