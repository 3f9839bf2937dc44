#pragma once

#include "models/Date.h"

#include <cstdint>
#include <string>
#include <variant>

namespace lmr {

// One attribute value as the generic operations take it: no value, a Boolean, a signed 64-bit
// number, a Double, a string or a date.
using StoreValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, Date>;

} // namespace lmr
