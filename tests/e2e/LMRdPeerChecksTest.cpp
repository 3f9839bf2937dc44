#include "LMRdFixture.h"

#include "models/LMRPreferences.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace lmr::test {
namespace {

using nlohmann::json;

constexpr uid_t unprivilegedID = 65534;

// Runs one client in a child process that has dropped to an unprivileged uid and gid before it
// connects, so the kernel reports that uid to the daemon. The child sends `requests`, reads
// until one whole JSON object has come (or 30 s passed), and hands back what it read. It makes
// no allocation after the fork.
std::string exchangeAsUnprivilegedUser(const std::string& socketPath, const std::string& requests) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  int channel[2];
  if (::pipe(channel) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedID) != 0 ||
        ::setuid(unprivilegedID) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::_exit(3);
    }
    if (::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(requests.size())) {
      ::_exit(4);
    }
    static char buffer[1 << 16];
    std::size_t size = 0;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool complete = false;
    while (!complete && size < sizeof buffer) {
      pollfd wanted{fd, POLLIN, 0};
      if (::poll(&wanted, 1, 30000) <= 0) {
        break;
      }
      const ssize_t received = ::recv(fd, buffer + size, sizeof buffer - size, 0);
      if (received <= 0) {
        break;
      }
      for (ssize_t i = 0; i < received && !complete; ++i) {
        const char c = buffer[size + static_cast<std::size_t>(i)];
        if (inString) {
          escaped = !escaped && c == '\\';
          inString = escaped || c != '"';
        } else if (c == '"') {
          inString = true;
        } else if (c == '{') {
          ++depth;
        } else if (c == '}') {
          complete = --depth == 0;
        }
      }
      size += static_cast<std::size_t>(received);
    }
    if (::write(channel[1], buffer, size) != static_cast<ssize_t>(size)) {
      ::_exit(5);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string received;
  char chunk[4096];
  ssize_t count;
  while ((count = ::read(channel[0], chunk, sizeof chunk)) > 0) {
    received.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return received;
}

// An unprivileged peer reads what every client may read, and may neither change the shared
// preferences nor stop the daemon; the refusals are logged with the method, uid and reason.
TEST_F(LMRdTest, AnUnprivilegedPeerIsServedReadsAndRefusedChanges) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dropping to another uid needs root";
  }
  // The temporary root is made for its owner only; the peer must be able to reach the socket.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  startDaemon();

  const std::string reply = exchangeAsUnprivilegedUser(
      daemon_.socketPath(),
      request("updatePreferences", {{"shouldMoveDeletedToTrash", false}}).dump() + "\n" +
          request("shutdown").dump() + "\n" + request("getPreferences").dump() + "\n");

  const json message = json::parse(reply, nullptr, false);
  ASSERT_FALSE(message.is_discarded()) << reply;
  EXPECT_EQ(message["method"], "preferences");
  EXPECT_EQ(message["parameters"], LMRPreferences().IPCRepresentation());
  EXPECT_TRUE(daemon_.running()) << "the unprivileged shutdown was obeyed";
  ProtocolClient trusted = connect();
  ASSERT_TRUE(trusted.send(request("getPreferences")));
  const auto current = trusted.receive();
  ASSERT_TRUE(current.has_value()) << trusted.error();
  EXPECT_EQ((*current)["parameters"]["shouldMoveDeletedToTrash"], true);

  shutdownDaemon();
  const std::string uid = std::to_string(unprivilegedID);
  EXPECT_TRUE(daemon_.logged("Refused updatePreferences from uid " + uid +
                             ": only root, an administrator or the daemon's own user may send it"));
  EXPECT_TRUE(daemon_.logged("Refused shutdown from uid " + uid +
                             ": only root, an administrator or the daemon's own user may send it"));
}

} // namespace
} // namespace lmr::test
