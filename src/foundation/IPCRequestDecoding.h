#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace lmr {

// Whether JSON text opens more than `limit` brackets at once, counted outside strings; malformed
// text is left for the parser to reject. Checked before a parse, because copying or printing a
// value recurses once per level.
bool jsonNestsDeeperThan(std::string_view text, int limit);

// The request object of one line, or why there is none: the line must be UTF-8, nest no deeper
// than `maxDepth` brackets, parse as JSON and be an object. Never throws.
std::expected<nlohmann::json, std::string> decodeRequest(const std::string& line, int maxDepth);

} // namespace lmr
