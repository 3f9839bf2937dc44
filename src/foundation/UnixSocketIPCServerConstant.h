#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace lmr::UnixSocketIPCServerConstant {

// The socket's path: the local-domain Application Support folder, "com.northwick.lmr/", then
// "com.northwick.lmr.socket"; computed once.
const std::string& Path();

// How long one write on the socket, by the daemon or by a client, may wait for the other end to
// read before the write fails.
inline constexpr std::chrono::seconds WriteTimeout{10};

// Initial capacity in bytes of a client's read buffer.
inline constexpr std::size_t BufferSize = 4096;

} // namespace lmr::UnixSocketIPCServerConstant
