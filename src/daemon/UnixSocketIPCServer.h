#pragma once

#include "daemon/LMRBackgroundScanHandler.h"
#include "daemon/PeerIdentity.h"
#include "daemon/RequestPolicy.h"
#include "daemon/ServerContext.h"
#include "foundation/IPCConnection.h"
#include "foundation/IPCConnectionDelegate.h"
#include "foundation/UnixSocketIPCServerConstant.h"
#include "platform/Accounts.h"
#include "platform/UnixSocket.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

struct RequestRoute;

// The daemon's request server: it listens on the daemon's socket, accepts local clients, and
// dispatches each request: it finds the method's row in the request table (RequestTable.h),
// checks the peer by the row's rule and hands the request to the row's handler, a free function
// over the server's context (ServerContext.h). One per process, living until the process ends.
//
// It is also the handler of the daily background scan: it scans for the console user, stores
// each background group and pushes the background results to the connections that may read
// them.
class UnixSocketIPCServer final : public IPCConnectionDelegate,
                                  public LMRBackgroundScanHandler,
                                  public std::enable_shared_from_this<UnixSocketIPCServer> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  static constexpr int listenBacklog = 50;
  // How long one write may wait for a client to read before its connection is closed.
  static constexpr std::chrono::seconds writeTimeout = UnixSocketIPCServerConstant::WriteTimeout;
  // New connections one uid may open: a burst, then this many a second.
  static constexpr std::size_t connectionBurst = 64;
  static constexpr std::size_t connectionsPerSecond = 50;
  // The pause before accepting again when the daemon is out of descriptors or memory.
  static constexpr std::chrono::milliseconds acceptRetryPause{100};

  // Opens the store (one that cannot be opened is tried again at each request that needs it,
  // while the requests that need none are served) and removes the socket an earlier run left. None,
  // after a log line, when the socket's place is unsafe or the old socket cannot be removed.
  static std::shared_ptr<UnixSocketIPCServer> make();
  UnixSocketIPCServer(Passkey, std::shared_ptr<platform::Accounts> accounts,
                      std::string socketPath);
  ~UnixSocketIPCServer() override;
  UnixSocketIPCServer(const UnixSocketIPCServer&) = delete;
  UnixSocketIPCServer& operator=(const UnixSocketIPCServer&) = delete;

  // Starts accepting clients on a global queue and parks the calling thread, which then waits
  // for SIGTERM or SIGINT (blocked beforehand, blockEndingSignals) and shuts the daemon down
  // when one comes.
  [[noreturn]] void run();

  // On dataSyncQueue: checks the request against its peer and hands it to its handler.
  void commandProcessor(const std::shared_ptr<IPCConnection>& connection, nlohmann::json& params);

  void connection(const std::shared_ptr<IPCConnection>& connection,
                  std::optional<nlohmann::json> didReceiveMessage,
                  const std::optional<platform::SocketError>& error) override;
  void connection(const std::shared_ptr<IPCConnection>& connection,
                  const std::optional<IPCWriteError>& didWriteWithError) override;
  // A successful write needs nothing from the server.
  bool wantsSuccessfulWrites() const override { return false; }

  // The background scan's handler, called on dataSyncQueue.
  std::optional<std::string> userName() override;
  LMRPreferences preferences() override;
  void scanInitiator(LMRBackgroundScanInitiator& initiator,
                     const std::vector<std::shared_ptr<ScanGroup>>& didScan) override;
  void scanInitiator(LMRBackgroundScanInitiator& initiator, Date didCompleteScanAt) override;

private:
  void acceptClients();
  [[noreturn]] void failToListen(const std::string& line, const std::string& reason);
  void addNewConnection(const std::shared_ptr<platform::UnixSocket>& socket);
  // The connection's peer and what its request is judged against; none once it has stopped.
  std::optional<RequestContext> requestContextOf(const std::shared_ptr<IPCConnection>& connection);
  // The peer when it may send the request by the route's rule; none, after a log line for a
  // refusal, when not.
  std::optional<PeerIdentity> peerToServe(const RequestRoute& route, const nlohmann::json& params,
                                          RequestContext context);
  // On dataSyncQueue.
  void setupBackgroundScan();

  const std::shared_ptr<ServerContext> context_;
  std::string socketPath_;
  // Used on the accepting thread only.
  UidRateLimit connectionRate_{static_cast<double>(connectionBurst),
                               std::chrono::nanoseconds(std::chrono::seconds(1)) /
                                   connectionsPerSecond};
};

} // namespace lmr
