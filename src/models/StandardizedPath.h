#pragma once

#include <string>
#include <string_view>

namespace lmr {

// The path with its "." components dropped and each ".." taking away the component before it,
// without touching the file system (links are not resolved). A ".." at the root stays at the
// root. Paths that are not absolute are handled the same way, relative to nothing.
std::string standardizedPath(std::string_view path);

} // namespace lmr
