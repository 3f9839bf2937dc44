/*
 * Holds the strict readers that turn JSON protocol values into native types, plus the writers that
 * make paths and names valid UTF-8 for the wire. The unsigned branch is checked before the integer
 * branch because nlohmann reports unsigned numbers as integers too. The order of the checks
 * therefore decides which range test applies.
 */
#include "models/WireValue.h"

#include "platform/URL.h"
#include "platform/Unicode.h"

#include <cmath>

namespace lmr::wire {

namespace {

// Both are powers of two, so they convert to double exactly. They serve as exclusive upper bounds,
// because casting a double at or above them back to the integer type is undefined.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

bool isIntegral(double value) {
  return std::isfinite(value) && std::trunc(value) == value;
}

} // namespace

std::optional<bool> boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) {
    return std::nullopt;
  }
  return value.get<bool>();
}

std::optional<std::string> text(const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return value.get<std::string>();
}

std::optional<double> number(const nlohmann::json& value) {
  if (value.is_number_float()) {
    return value.get<double>();
  }
  if (value.is_number_unsigned()) {
    const auto integer = value.get<std::uint64_t>();
    const auto converted = static_cast<double>(integer);
    // Rejects any integer that a double cannot hold exactly. For example, 2^53+1 rounds to 2^53,
    // so the round trip differs and the value is refused. 2^64−1 rounds up to 2^64 and is refused
    // by the bound before the cast.
    if (converted < twoTo64 && static_cast<std::uint64_t>(converted) == integer) {
      return converted;
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto integer = value.get<std::int64_t>();
    const auto converted = static_cast<double>(integer);
    // The lowest value, −2^63, converts exactly, so only the upper bound needs checking. Values
    // that fail fall through to none.
    if (converted < twoTo63 && static_cast<std::int64_t>(converted) == integer) {
      return converted;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> int64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto integer = value.get<std::uint64_t>();
    if (integer <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(integer);
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // A float is accepted only when it is a whole number within the range, so 3.0 gives 3, while
    // 3.5, NaN and 2^63 give none.
    if (isIntegral(real) && real >= -twoTo63 && real < twoTo63) {
      return static_cast<std::int64_t>(real);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> uint64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    const auto integer = value.get<std::int64_t>();
    if (integer >= 0) {
      return static_cast<std::uint64_t>(integer);
    }
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // Negative whole floats such as −1.0 are refused, and so are values of 2^64 and above.
    if (isIntegral(real) && real >= 0 && real < twoTo64) {
      return static_cast<std::uint64_t>(real);
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> texts(const nlohmann::json& value) {
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> result;
  result.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) {
      return std::nullopt;
    }
    result.push_back(element.get<std::string>());
  }
  return result;
}

std::string pathText(std::string_view path) {
  // Valid UTF-8 goes out unchanged. Only invalid paths take the percent-encoded file URL form.
  if (unicode::isValidUTF8(path)) {
    return std::string(path);
  }
  std::string text;
  URL::appendAbsoluteString(text, path, false);
  return text;
}

std::string nameText(std::string_view name) {
  return unicode::percentEncodingInvalidUTF8(name);
}

std::string summary(const nlohmann::json& value) {
  constexpr std::size_t limit = 64;
  // Invalid UTF-8 inside the value is replaced rather than thrown, so logging never fails.
  std::string dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (dumped.size() > limit) {
    dumped.resize(limit);
    // Cutting at 64 bytes can split a multi-byte character. Replacing the invalid tail keeps the
    // summary valid UTF-8.
    dumped = unicode::replacingInvalidUTF8(dumped) + "...";
  }
  return std::string(value.type_name()) + " " + dumped;
}

} // namespace lmr::wire
