#pragma once

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lmr {

// The longest path a request may name, in bytes: the platform's own limit. A longer one is
// refused before any work.
inline constexpr std::size_t longestRequestPath = PATH_MAX;

// The folder a request names, made canonical where it exists: the longest leading part that
// exists is resolved by the file system's safe resolution (no ".", "..", repeated "/" or link
// left in it) and the parts that do not exist follow it unchanged but for "." and repeated "/".
// So a path that names nothing stays a path that names nothing, and one that exists is the
// path a peer's folder check and the cleaners see alike. An empty or relative path is kept as
// given.
// None when the path cannot be used: a link on the way that may not be followed (or too many
// links), a part that cannot be examined, or a ".." after a part that does not exist, whose
// meaning no canonical form can give.
// At most three resolutions, whatever the number of components: the work is linear in the
// path's length.
std::optional<std::string> canonicalRequestPath(std::string_view path);

} // namespace lmr
