#pragma once

// How values are written into log lines: textForm is what "%@" writes (a string unchanged, a
// number in decimal, any other value its description), debugText is what the generic QLog
// writes (strings quoted with their special characters escaped, optionals as Optional(...)).
// A type joins in by having a `std::string description() const` member.

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace lmr {

std::string quotedDebugString(std::string_view text);

template <class T>
concept HasDescription = requires(const T& value) {
  { value.description() } -> std::convertible_to<std::string>;
};

template <class T> std::string textForm(const T& value);

template <class T> inline constexpr bool isOptional = false;
template <class T> inline constexpr bool isOptional<std::optional<T>> = true;

template <class T> std::string debugText(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return quotedDebugString(std::string_view(value));
  } else if constexpr (isOptional<T>) {
    return value ? "Optional(" + debugText(*value) + ")" : std::string("nil");
  } else {
    return textForm(value);
  }
}

template <class T> std::string textForm(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if constexpr (std::is_same_v<T, std::error_code>) {
    return value.message() + " (" + std::to_string(value.value()) + ")";
  } else if constexpr (isOptional<T>) {
    return value ? "Optional(" + debugText(*value) + ")" : std::string("nil");
  } else {
    static_assert(HasDescription<T>, "a logged value needs a description()");
    return value.description();
  }
}

} // namespace lmr
