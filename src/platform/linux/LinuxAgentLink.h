#pragma once

#include "platform/AgentLink.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::platform {

// The agent link over Unix stream sockets. A service is a socket at "/var/run/<service>" under
// the file-system root, in a folder that only the daemon's user can write to; each message is
// one line of JSON, {"method":"<selector>"}. On the listening side a connection that closes is
// invalidated; on the connecting side a connection that cannot be made (or is served by an
// untrusted user) is invalidated, and a live one that closes is interrupted.
class LinuxAgentLink final : public AgentLink {
public:
  static constexpr std::size_t maxConnections = AgentListener::maxConnections;
  // Longest message line; a longer one ends the connection.
  static constexpr std::size_t maxMessageLength = 4096;

  // The host path of a service's socket.
  static std::string socketPath(std::string_view serviceName);

  // `trustedServerUids`: the users whose processes may serve a service this process connects
  // to (root, and this process's own user for a daemon it runs itself).
  explicit LinuxAgentLink(std::vector<uid_t> trustedServerUids);

  std::expected<std::shared_ptr<AgentListener>, std::string>
  listen(std::string_view serviceName) override;
  std::shared_ptr<AgentConnection> connectToService(std::string_view serviceName) override;

private:
  std::vector<uid_t> trustedServerUids_;
};

} // namespace lmr::platform
