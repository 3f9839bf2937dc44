#pragma once

#include <functional>
#include <string>

// The end of the daemon on a fault of the program itself in its use of the store (an entity
// name it does not know); failures of the store's file fail the call instead
// (store/StoreFailures.h). The handler is replaceable so that tests can watch it happen.
namespace lmr::store {

using FatalHandler = std::function<void(const std::string& message)>;

// Installs `handler` (an empty one puts the default back) and gives the one it replaces. The
// default writes "Fatal error: " and the message to standard error and aborts. A test handler
// may throw to get back to the test; one that returns still ends the process.
FatalHandler setFatalHandler(FatalHandler handler);

// Logs "Fatal error: " + message, waits until the log has written it, then hands the message
// to the handler.
[[noreturn]] void fatal(const std::string& message);

} // namespace lmr::store
