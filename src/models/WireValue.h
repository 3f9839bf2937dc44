#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Text that goes on the wire, always valid UTF-8, for the paths and names of a user's files, which
// on Linux are bytes. A path goes as itself when it is valid UTF-8, as peers know it; otherwise
// as its file URL string ("file://" and the path percent-encoded, a '%' too), which no plain path
// can be taken for since a plain path starts with "/": purge keys are read back through
// purgeKeyURL, so each comes back to its own file, literal '%' and all. A name that is not UTF-8
// goes with '%' and every byte outside a valid sequence percent-encoded; names come back only to
// be compared with the wire form of what the daemon found.
std::string pathText(std::string_view path);
std::string nameText(std::string_view name);

// A short text of a value for log lines: its type and at most a few dozen characters of it.
std::string summary(const nlohmann::json& value);

} // namespace lmr::wire
