#pragma once

#include "daemon/PeerIdentity.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace lmr {

// What an untrusted peer may ask a scan or a purge to do: act only for its own account, with a
// "path" inside its own home folder, and only with sub-groups that stay inside that home. The
// path is judged as written, made lexically normal (no ".", ".." or repeated "/"), against the
// home as the accounts give it, without a look at the file system: the check runs where every
// client waits, and its work is linear in the request's size. Whether the path is reached from
// the home without a link is judged when the work comes to it (pathReachedFromHome). The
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
                                                       const PeerIdentity& peer);
std::expected<void, std::string> purgeOutsideOwnAccount(const nlohmann::json& request,
                                                        const PeerIdentity& peer);

// For the work of an untrusted peer's scan or purge, off the dispatcher, as it comes to one module
// (a group dictionary): whether its "path" (none: nothing to judge) lies in the peer's home as
// written and is reached from that home without passing a link, the last component's included.
// One resolution of the file system per module, whatever the links below the home.
std::expected<void, std::string> pathReachedFromHome(const nlohmann::json& module,
                                                     const PeerIdentity& peer);

} // namespace lmr
