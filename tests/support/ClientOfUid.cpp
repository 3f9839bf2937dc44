/*
 * Opens a connection to a Unix socket as another uid and gid while the calling process keeps its
 * own identity. A forked child drops its supplementary groups, switches gid and uid, connects with
 * retries, and passes the connected descriptor back over a socket pair before exiting. The parent
 * wraps that descriptor in a ProtocolClient. Any failure yields a client adopting -1, and the
 * caller needs the privilege to call setuid.
 */
#include "support/ClientOfUid.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace lmr::test {

namespace {

// In the child: connects as it is now, retrying while the socket is not yet listening; -1 when
// it cannot.
int connectFromChild(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Up to 500 attempts 10 ms apart, about five seconds; if socket() failed, the loop is skipped
  // and -1 returned.
  for (int attempt = 0; fd >= 0 && attempt < 500; ++attempt) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    // ENOENT means the socket file does not exist yet, ECONNREFUSED that nothing listens, EAGAIN a
    // full backlog; any other error will not clear by waiting.
    if (errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN) {
      break;
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return -1;
}

// Sends `fd` over `channel` (SCM_RIGHTS).
bool sendDescriptor(int channel, int fd) {
  // SCM_RIGHTS needs at least one byte of ordinary data to ride on; its value is ignored.
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  // MSG_NOSIGNAL keeps a closed parent end from killing the child with SIGPIPE.
  return ::sendmsg(channel, &message, MSG_NOSIGNAL) == 1;
}

// The descriptor sent over `channel`, or -1.
int receiveDescriptor(int channel) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1) {
    return -1;
  }
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
    return -1;
  }
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

} // namespace

ProtocolClient connectAsUid(const std::string& socketPath, uid_t uid, gid_t gid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int channel[2];
  // The path must leave room for the terminating NUL that the zeroed address supplies.
  if (socketPath.size() >= sizeof address.sun_path ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    return ProtocolClient::adopting(-1);
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // The child makes no allocation: the parent may hold locks of other threads.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // setgid comes before setuid because, once at a non-root uid, the child could no longer change
    // its gid.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      ::_exit(2);
    }
    const int fd = connectFromChild(address);
    ::_exit(fd >= 0 && sendDescriptor(channel[1], fd) ? 0 : 3);
  }
  ::close(channel[1]);
  // A failed fork gives -1 without waiting for any child.
  const int fd = child > 0 ? receiveDescriptor(channel[0]) : -1;
  ::close(channel[0]);
  if (child > 0) {
    // Reaps the child; its exit status (2 for a failed switch, 3 for no connection) is not used.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return ProtocolClient::adopting(fd);
}

} // namespace lmr::test
