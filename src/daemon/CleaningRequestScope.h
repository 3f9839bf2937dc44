#pragma once

#include "daemon/PeerIdentity.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace lmr {

// The canonical host path of an existing path, links followed; none when it does not exist.
using PathResolver = std::function<std::optional<std::string>(const std::string& path)>;

// The resolver of the real file system (realpath).
std::optional<std::string> canonicalHostPath(const std::string& path);

// What an untrusted peer may ask a scan or a purge to do: act only for its own account, with a
// "path" inside its own home folder, and only with sub-groups that stay inside that home. The
// sub-groups that reach outside (system caches and logs, both localisations, applications,
// memory, and temporary files, which include the shared temporary folder) are refused, and so
// is anything the check cannot read for sure (a module that is no dictionary, a name that
// names no group or sub-group, a user name or path holding a NUL byte, which the system would
// read only up to the NUL). Each check gives why the request is refused, or nothing when
// the request stays inside the peer's own account.
//
// The sub-groups judged are the ones the request builds: those it lists under "submodules"
// when that is a non-empty array of dictionaries, else the group's built-in ones.
std::expected<void, std::string> scanOutsideOwnAccount(const nlohmann::json& request,
                                                       const PeerIdentity& peer,
                                                       const PathResolver& resolvePath);
std::expected<void, std::string> purgeOutsideOwnAccount(const nlohmann::json& request,
                                                        const PeerIdentity& peer,
                                                        const PathResolver& resolvePath);

} // namespace lmr
