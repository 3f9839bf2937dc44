#pragma once

#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "foundation/ByteBudget.h"
#include "foundation/ByteRateLimit.h"
#include "foundation/IPCConnectionDelegate.h"
#include "foundation/IPCLineFramer.h"
#include "foundation/IPCMessage.h"
#include "foundation/LoggedRequest.h"
#include "platform/NestingDepth.h"
#include "platform/UnixSocket.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

// The daemon's end of one client socket: reads "\n"-terminated JSON requests and hands each
// object to the delegate, and writes replies and pushes as compact JSON without a terminator.
// Compared and hashed by identity through its shared_ptr.
class IPCConnection : public std::enable_shared_from_this<IPCConnection> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  // Longest request line kept while it waits for its "\n".
  static constexpr std::size_t maxRequestLength = 16 * 1024 * 1024;
  // Deepest nesting of arrays and objects accepted in a request.
  static constexpr int maxRequestDepth = platform::kMaximumNestingDepth;
  // Bytes of replies and pushes that may wait for a slow reader. Past it pushes to the connection
  // are dropped, and once its replies alone pass it the connection reads no request until they
  // drain (the reply to every request read is still written). What the daemon sends unasked holds
  // back none of the client's requests: a client that has not yet read a large push is still
  // heard ("shutdown" among them) instead of losing its connection, with its requests unread,
  // when the push's write times out.
  static constexpr std::size_t maxOutgoingBytes = 8 * 1024 * 1024;
  // What a waiting reply is counted for besides its text: its dictionary and its place in the
  // queue. A short reply holds ten times its text, so a client asking for short replies could
  // otherwise make the daemon hold ten times what the cap says.
  static constexpr std::size_t outgoingOverheadPerMessage = 1024;
  // Replies awaited from other queues (awaitReply()) at once. Past it the connection reads no
  // request until one is scheduled: a client that sends without reading cannot pile up work on
  // those queues, nor replies that arrive after the outgoing cap has stopped its reading.
  static constexpr int maxRepliesAwaited = 16;

  // Reads nothing until start(). The delegate is held weakly; every delegate call and the
  // running state live on callbackQueue.
  static std::shared_ptr<IPCConnection> make(std::shared_ptr<platform::UnixSocket> socket,
                                             const std::shared_ptr<IPCConnectionDelegate>& delegate,
                                             std::shared_ptr<dispatch::Queue> callbackQueue);
  IPCConnection(Passkey, std::shared_ptr<platform::UnixSocket> socket,
                const std::shared_ptr<IPCConnectionDelegate>& delegate,
                std::shared_ptr<dispatch::Queue> callbackQueue);
  IPCConnection(const IPCConnection&) = delete;
  IPCConnection& operator=(const IPCConnection&) = delete;
  ~IPCConnection();

  // The pending request lines of this connection draw from the budget (one per user, say);
  // call before start().
  void limitPendingBytes(std::shared_ptr<ByteBudget> budget);
  // The replies waiting for this connection's client are counted in the budget too (one per
  // user, say), as maxOutgoingBytes counts them for reading: past the budget's limit the
  // connection hands over no request until replies drain. Call before start().
  void limitOutgoingBytes(std::shared_ptr<ByteBudget> budget);
  // The bytes this connection reads are paced by the limit (one per user, say): past it, the
  // next read waits. Call before start().
  void paceReading(std::shared_ptr<ByteRateLimit> rate);
  // What this connection logs, and what its delegate logs while it handles its requests, is said
  // for `uid`'s traffic: it passes through the uid's log budget (UidLogScope). Call before
  // start(); a connection it is never called for logs as its owner's own work does.
  void logFor(uid_t uid);

  void start();
  // Final: the read cycle ends and the socket is shut down so that a read waiting on it
  // returns. The descriptor itself is left to the owner (or the socket's last holder) to close.
  void stop();
  // Queues the dictionary for writing and returns at once; attempted even after stop().
  void scheduleResponse(const nlohmann::json& dictionary);
  // The same for a message shared with other writes (one push to many clients, a reply that
  // rarely changes), which is then neither copied nor serialised again.
  void scheduleResponse(std::shared_ptr<const IPCMessage> message);
  // Queues a message the client did not ask for (new preferences, background results): dropped,
  // with a log line, while more than maxOutgoingBytes wait for the client to read.
  void schedulePush(std::shared_ptr<const IPCMessage> message);

  // Held by whoever will schedule a reply later, off the callback queue (a scan, a store read):
  // a peer that has stopped sending is told the connection ended only once every such holder
  // has let go and every reply scheduled has been written. Release it after the reply is
  // scheduled, or after the block that schedules it is submitted to callbackQueue.
  class PendingReply {
  public:
    explicit PendingReply(std::shared_ptr<IPCConnection> connection);
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

  private:
    std::shared_ptr<IPCConnection> connection_;
  };
  std::shared_ptr<PendingReply> awaitReply();

  // For a reply made off the callback queue (a scan's), before it is made: waits while the
  // replies waiting for the clients of this connection's uid use up their shared budget, until
  // they drain, fail or stop() is called. Clients that do not read then cannot have one reply
  // after another made for them while those before still wait.
  void waitForReplyRoom();
  // Counts the `bytes` of a reply made off the callback queue in the uid's shared budget from
  // now until the reservation goes: hold it until the reply is scheduled.
  ByteBudget::Reservation countReplyMade(std::size_t bytes);

  // The request being handed to the delegate, as log lines show it. Read on callbackQueue,
  // during the delegate's call for that request.
  const LoggedRequest& receivedRequest() const { return receivedRequest_; }

  // From any thread: the peer has closed its end, every request read from it has been handled,
  // no reply is awaited and nothing waits to be written. Known as soon as the reader has seen the
  // end of input, before the delegate hears of it: the owner may free what the connection holds.
  bool peerHasLeft();

  std::shared_ptr<IPCConnectionDelegate> delegate() const;
  // Safe from any thread; the owner passes nullptr to hear nothing more.
  void setDelegate(const std::shared_ptr<IPCConnectionDelegate>& delegate);

  const std::shared_ptr<platform::UnixSocket>& socket() const { return socket_; }

private:
  // Arms a read through callbackQueue, which ends the cycle once the connection is not running.
  // Its callers hold the connection's UidLogScope.
  void scheduleRead();
  // Arms the next read right after a successful one, unless stop() was called.
  void readAgain();
  // One blocking read and the handling of its bytes, on readQueue.
  void readOnce();
  // Cuts the bytes into lines one at a time, each once there is room for its reply: a reader
  // waiting for room holds the bytes it read, not thousands of lines cut from them.
  void handleBytes(const std::string& bytes);
  void handleLine(const std::string& line);
  // Queues a reply or push for writing; false when a push was dropped.
  bool enqueue(std::shared_ptr<const IPCMessage> message, bool push);
  // On readQueue: waits while more than maxOutgoingBytes wait for the client,
  // maxRepliesAwaited replies are awaited or the shared outgoing budget is used up, or until
  // stop().
  void waitForRoom();
  // The same for this connection's own bounds only.
  void waitForOwnRoom();
  // Says which budget the replies waiting for the clients have spent: the uid's own, or the one
  // it lies within.
  void logSpent(const char* what) const;
  // Waits as long as the read rate asks after `bytes` were read, or until stop().
  void pace(std::size_t bytes);
  // The message being written has left the queue for good, written or not.
  void written(const IPCMessage& message);
  // The bytes of a queued message (a push or a reply) are given back.
  void release(std::size_t bytes, bool push);

  // While one lives on a thread, replies scheduled on that thread are written by it when the
  // scope ends, without waiting for room; whatever does not fit goes on once the socket has room.
  class WritingHere {
  public:
    WritingHere();
    WritingHere(const WritingHere&) = delete;
    WritingHere& operator=(const WritingHere&) = delete;
    ~WritingHere();
    // Writes what was scheduled so far.
    void writeNow();

  private:
    std::vector<std::shared_ptr<IPCConnection>> connections_;
    WritingHere* outer_;
    friend class IPCConnection;
  };
  // The innermost WritingHere of the calling thread, if any.
  static thread_local WritingHere* writingHere_;

  // The JSON text of a reply, logged.
  const std::string& serialise(const IPCMessage& message);
  // The next outgoing reply, or nullptr when there is none and the writer's turn is over.
  std::shared_ptr<const IPCMessage> nextOutgoing();
  // On writeQueue: writes `message` from byte `sent` (none: the next outgoing reply), then every
  // other outgoing reply. When the socket is full it waits for room without holding a thread,
  // as long as the socket's send timeout allows, and goes on on the thread that waited.
  void writeOutgoing(std::shared_ptr<const IPCMessage> message = nullptr, std::size_t sent = 0);
  // On the thread that answered: writes outgoing replies while the socket has room, and leaves
  // the rest, from the first byte that did not fit, to the wait for room.
  void writeOutgoingWithoutWaiting();
  // Whether the write of `message` from byte `sent` finished (written or failed, and reported);
  // false when the socket is full, after `sent` has been moved past what fitted.
  bool writeSome(const IPCMessage& message, std::size_t& sent);
  // Goes on with `message` from byte `sent` once the socket has room, on the thread that waited
  // for every such socket; a message that finds no room within the send timeout fails.
  void writeWhenThereIsRoom(std::shared_ptr<const IPCMessage> message, std::size_t sent);
  // After a failed write: the replies still queued are let go unwritten, their bytes given back.
  // They would fail the same way, each with a report of its own, and the owner closes the
  // connection at the first.
  void letQueuedGo();
  void notifyWrite(std::optional<IPCWriteError> error);
  // From any thread: once the peer's input has ended, every request read has been handled,
  // no reply is awaited and everything scheduled is written, the delegate hears that the peer
  // closed (once). The check itself runs on callbackQueue, behind the blocks already there.
  void endWhenDone();
  // Under outgoingMutex_: nothing is left to read, to answer or to write.
  bool readyToEnd() const;

  mutable std::mutex delegateMutex_;
  std::weak_ptr<IPCConnectionDelegate> delegate_;
  std::shared_ptr<platform::UnixSocket> socket_;
  std::shared_ptr<dispatch::Queue> callbackQueue_;
  std::shared_ptr<dispatch::Queue> readQueue_;
  std::shared_ptr<dispatch::Queue> writeQueue_;
  // Touched only on callbackQueue.
  bool running_ = false;
  // Set by stop() on the caller's thread, so that the read it ends is not taken for the peer
  // closing and no further read is armed.
  std::atomic<bool> stopRequested_{false};
  // Touched only on readQueue.
  IPCLineFramer framer_{maxRequestLength};
  std::shared_ptr<ByteRateLimit> readRate_;
  std::optional<uid_t> logUid_;
  // Whether the request last handed over may still wait on callbackQueue; previousTaken_ is
  // signalled when the dispatcher takes it.
  bool previousNotTaken_ = false;
  dispatch::Semaphore previousTaken_{0};
  // Touched only on callbackQueue.
  LoggedRequest receivedRequest_;
  bool endReported_ = false;
  std::mutex outgoingMutex_;
  // Under outgoingMutex_: replies not yet taken by a writer, and whether a writer (writeQueue,
  // a thread that answered, or the one that waited for room) is at work. One writer at a time
  // keeps the replies in order.
  struct Outgoing {
    std::shared_ptr<const IPCMessage> message;
    bool push = false;
  };
  std::deque<Outgoing> outgoing_;
  bool writing_ = false;
  // Under outgoingMutex_: whether the message being written is a push.
  bool writingPush_ = false;
  // Under outgoingMutex_: the bytes of outgoing_ and of the message being written, and those of
  // the pushes among them; room_ is signalled when the replies' bytes fall below
  // maxOutgoingBytes, when the replies awaited fall below maxRepliesAwaited, and at stop().
  std::size_t outgoingBytes_ = 0;
  std::size_t pushedBytes_ = 0;
  std::condition_variable room_;
  // Set before start(): where outgoingBytes_ is counted as well.
  std::shared_ptr<ByteBudget> sharedOutgoing_;
  // Under outgoingMutex_: the peer's input has ended and every request read before was handled;
  // the holders of awaitReply() not yet gone.
  bool inputEnded_ = false;
  int repliesAwaited_ = 0;
  // Under outgoingMutex_: the reader has seen the peer's input end, and the requests handed to
  // the delegate that it has not finished with.
  bool peerClosed_ = false;
  int requestsInHand_ = 0;
  // Under outgoingMutex_: a check of the end is queued on callbackQueue.
  bool endScheduled_ = false;
};

} // namespace lmr
