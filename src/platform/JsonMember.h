#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace lmr {

// The member of a JSON object under `key`; none when `value` is not an object or has no such
// member. Looks the key up in the object's own map rather than through the library's
// iterators, whose inlined checks g++ 12 reports as possible null dereferences at -O2 and above.
inline const nlohmann::json* jsonMember(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto& members = value.get_ref<const nlohmann::json::object_t&>();
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

} // namespace lmr
