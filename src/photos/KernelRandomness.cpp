#include "photos/KernelRandomness.h"

#include <sqlite3.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace lmr::photos {

namespace {

constexpr const char* kKernelRandomnessVfsName = "lmr-unix-getrandom";

sqlite3_vfs kernelRandomnessVfs{};

// Fills `out` from the kernel; what it cannot fill stays zero, as SQLite's own source leaves
// what it could not read.
int randomnessFromKernel(sqlite3_vfs* /*vfs*/, int size, char* out) {
  const auto wanted = static_cast<std::size_t>(size);
  std::memset(out, 0, wanted);
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t count = ::getrandom(out + filled, wanted - filled, 0);
    if (count < 0 && errno != EINTR) {
      break;
    }
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
    }
  }
  return static_cast<int>(filled);
}

bool registerKernelRandomness() {
  const sqlite3_vfs* const unixVfs = sqlite3_vfs_find("unix");
  if (unixVfs == nullptr) {
    return false;
  }
  // The unix VFS reaches its state through the VFS it is handed (its application data), so a
  // copy of it works on the same files in the same way.
  kernelRandomnessVfs = *unixVfs;
  kernelRandomnessVfs.pNext = nullptr;
  kernelRandomnessVfs.zName = kKernelRandomnessVfsName;
  kernelRandomnessVfs.xRandomness = randomnessFromKernel;
  return sqlite3_vfs_register(&kernelRandomnessVfs, 1) == SQLITE_OK;
}

} // namespace

bool useKernelRandomness() {
  static const bool registered = registerKernelRandomness();
  return registered && sqlite3_vfs_find(nullptr) == &kernelRandomnessVfs;
}

} // namespace lmr::photos
