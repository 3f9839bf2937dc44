#pragma once

#include <cstddef>
#include <string>

namespace lmr::UnixSocketIPCServerConstant {

// The socket's path: the local-domain Application Support folder, "com.northwick.lmr/", then
// "com.northwick.lmr.socket"; computed once.
const std::string& Path();

// Initial capacity in bytes of a client's read buffer.
inline constexpr std::size_t BufferSize = 4096;

} // namespace lmr::UnixSocketIPCServerConstant
