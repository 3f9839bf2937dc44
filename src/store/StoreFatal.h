#pragma once

#include <functional>
#include <string>

// The end of the daemon on a store failure. A store that cannot be opened, read or saved
// leaves the daemon nothing sound to do, so every such failure ends the process; the handler
// is replaceable so that tests can watch it happen.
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
