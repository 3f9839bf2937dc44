#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Strict readers of protocol values: a value converts only when it has the expected JSON type
// and the conversion loses nothing. A boolean is never a number here, nor a number a boolean.
namespace lmr::wire {

std::optional<bool> boolean(const nlohmann::json& value);
std::optional<std::string> text(const nlohmann::json& value);
std::optional<double> number(const nlohmann::json& value);
std::optional<std::int64_t> int64(const nlohmann::json& value);
std::optional<std::uint64_t> uint64(const nlohmann::json& value);
// An array whose every element is a string.
std::optional<std::vector<std::string>> texts(const nlohmann::json& value);

// A short text of a value for log lines: its type and at most a few dozen characters of it.
std::string summary(const nlohmann::json& value);

} // namespace lmr::wire
