#pragma once

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace lmr::platform {

// How every folder is opened: for reading its entries, never through a link, never inherited.
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The error of the system call that just failed.
inline std::error_code lastError() {
  return {errno, std::generic_category()};
}

} // namespace lmr::platform
