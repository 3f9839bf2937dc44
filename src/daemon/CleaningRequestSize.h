#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>

namespace lmr {

// How much one scan or purge may name, whoever sends it: a request past a cap is refused whole,
// before anything of it is built or queued. The caps are far above what the daemon's own clients
// send back (the groups and sub-groups there are, the files of a large scan's found set), and low
// enough that a request waiting in the queue holds little.
inline constexpr std::size_t maxModulesPerRequest = 64;
inline constexpr std::size_t maxSubmodulesPerRequest = 1024;
// Keys ("sections") of all sub-modules together.
inline constexpr std::size_t maxKeysPerRequest = 100'000;

// Nothing when the request's "parameters" stay within the caps; else why not. A scan's
// parameters are one module, a purge's list theirs under "modules"; parts of another shape are
// not counted (the request's own checks refuse them).
std::expected<void, std::string> scanWithinSizeCaps(const nlohmann::json& request);
std::expected<void, std::string> purgeWithinSizeCaps(const nlohmann::json& request);

} // namespace lmr
