#pragma once

#include "foundation/JsonStreamSplitter.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace lmr::test {

// A client of the daemon's socket as the protocol has it: each request one JSON object and
// "\n", each reply or push one JSON object without a terminator. Blocking calls on one plain
// descriptor, no threads: a test may fork while it holds one.
class ProtocolClient {
public:
  static constexpr std::chrono::seconds defaultPatience{30};

  // Connects at once; connected() says whether it worked.
  explicit ProtocolClient(const std::string& socketPath);
  // Takes over a socket already connected (by a process of another uid, say).
  static ProtocolClient adopting(int connectedFd);
  ~ProtocolClient();
  ProtocolClient(ProtocolClient&& other) noexcept;
  ProtocolClient& operator=(ProtocolClient&& other) noexcept;
  ProtocolClient(const ProtocolClient&) = delete;
  ProtocolClient& operator=(const ProtocolClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Why the connection or the last call failed.
  const std::string& error() const { return error_; }

  // Writes the request and its "\n".
  bool send(const nlohmann::json& request);
  // Writes the bytes as they are (several requests at once, a request cut in two, ...).
  bool sendRaw(std::string_view bytes);

  // The next message, waiting at most `patience`; none when none came in time, the daemon
  // closed the connection, or a message is not JSON.
  std::optional<nlohmann::json> receive(std::chrono::milliseconds patience = defaultPatience);
  // Reads (and drops) until the daemon closes the connection; false when it stays open longer
  // than `patience`.
  bool waitForClose(std::chrono::milliseconds patience = defaultPatience);
  // Whether the daemon has closed the connection, as far as read or written so far.
  bool closedByPeer() const { return closedByPeer_; }

  // Ends the sending side only, as `echo ... | socat` does at the end of its input; replies
  // can still be read.
  bool shutdownSending();

  void close();

private:
  ProtocolClient() = default;
  // Waits for bytes and feeds them to the splitter; false on timeout or end.
  bool readMore(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string error_;
  JsonStreamSplitter splitter_;
  std::deque<std::string> messages_;
  bool closedByPeer_ = false;
};

} // namespace lmr::test
