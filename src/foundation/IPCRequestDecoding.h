#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace lmr {

// The request object of one line, or why there is none: the line must be UTF-8, nest no deeper
// than `maxDepth` brackets, parse as JSON and be an object. Never throws.
std::expected<nlohmann::json, std::string> decodeRequest(const std::string& line, int maxDepth);

} // namespace lmr
