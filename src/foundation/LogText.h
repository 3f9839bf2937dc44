#pragma once

// How values are written into log lines: textForm is what "%@" writes (a string unchanged, a
// number in decimal, any other value its description), debugText is what the generic QLog
// writes (strings quoted with their special characters escaped, optionals as Optional(...)).
// A type joins in by having a `std::string description() const` member.
//
// A logged text is at most loggedTextBytes bytes: a longer one shows its first bytes (whole UTF-8
// characters) and then " ... (N bytes)", so that a request of 16 MiB, or a name a user made long,
// costs its line 4 KiB wherever it is logged.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace lmr {

inline constexpr std::size_t loggedTextBytes = 4096;

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view wholeCharactersPrefix(std::string_view bytes, std::size_t limit);
// " ... (N bytes)": what follows a text that was cut.
std::string cutTextSuffix(std::size_t length);
// The text, cut as above when it is longer than loggedTextBytes.
std::string loggedText(std::string_view text);
// The value as compact JSON, cut as above; bytes that are not UTF-8 show as U+FFFD. The cut
// part is counted, not kept.
std::string loggedJson(const nlohmann::json& value);

std::string quotedDebugString(std::string_view text);
// quotedDebugString of the text's first loggedTextBytes bytes, followed by the cut's suffix.
std::string quotedLoggedText(std::string_view text);

template <class T>
concept HasDescription = requires(const T& value) {
  { value.description() } -> std::convertible_to<std::string>;
};

template <class T> std::string textForm(const T& value);

template <class T> inline constexpr bool isOptional = false;
template <class T> inline constexpr bool isOptional<std::optional<T>> = true;

template <class T> std::string debugText(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return quotedLoggedText(std::string_view(value));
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
    return loggedText(std::string_view(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return loggedJson(value);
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
