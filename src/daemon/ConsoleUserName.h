#pragma once

#include "platform/Accounts.h"

#include <optional>
#include <string>

namespace lmr {

// The user to run the background scan for: the console user, or none while nobody is logged
// in, the login window included. Asks the accounts anew on every call and logs the answer.
std::optional<std::string> consoleUserName(const platform::Accounts& accounts);

} // namespace lmr
