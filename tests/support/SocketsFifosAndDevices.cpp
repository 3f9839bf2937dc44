/*
 * Makes real special files at host paths: a listening Unix socket, a FIFO, and device nodes when
 * running as root. Failures are reported to GoogleTest rather than thrown.
 */
#include "support/SocketsFifosAndDevices.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lmr::test {

platform::UniqueFd listeningSocketAt(const std::string& path) {
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room in sun_path for its NUL; an empty UniqueFd is returned on failure.
  if (!socket || path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "no socket can be bound at " << path;
    return {};
  }
  // Copies the NUL as well, which the size check above leaves room for.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 1) != 0) {
    ADD_FAILURE() << "binding " << path << ": " << std::strerror(errno);
    return {};
  }
  return socket;
}

void makeFifo(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
}

bool makeDeviceNodes(const std::string& name) {
  // mknod for device nodes needs root, so another user gets false before anything is made.
  if (::geteuid() != 0) {
    return false;
  }
  EXPECT_EQ(::mknod((name + "-char").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0)
      << std::strerror(errno);
  EXPECT_EQ(::mknod((name + "-block").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0)
      << std::strerror(errno);
  return true;
}

} // namespace lmr::test
