#include "platform/linux/LinuxAgentLink.h"

#include "platform/FileSystemRoot.h"
#include "platform/JsonMember.h"
#include "platform/MissingFolders.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace lmr::platform {

namespace {

constexpr mode_t folderMode = 0755;
// Agents of every user connect; the daemon decides whom it keeps.
constexpr mode_t socketMode = 0666;
constexpr int backlog = 16;
constexpr const char* servicesFolder = "/var/run";

std::string errnoText(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Runs jobs one at a time in submission order on a thread of its own, started when a job
// arrives and ended when none is left: the connection's queue.
class JobQueue : public std::enable_shared_from_this<JobQueue> {
public:
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!running_) {
      running_ = true;
      std::thread([self = shared_from_this()] { self->drain(); }).detach();
    }
  }

private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

enum class Side { listening, connecting };

// The method name of a message; none when it is not an object with a string "method".
const std::string* methodOf(const nlohmann::json& message) {
  const nlohmann::json* method = jsonMember(message, "method");
  return method == nullptr ? nullptr : method->get_ptr<const std::string*>();
}

class LinuxAgentConnection final : public AgentConnection,
                                   public std::enable_shared_from_this<LinuxAgentConnection> {
public:
  // A connection accepted by a listener; `onClose` runs once when its socket is closed.
  LinuxAgentConnection(std::shared_ptr<UnixSocket> socket, std::function<void()> onClose)
      : side_(Side::listening), onClose_(std::move(onClose)), socket_(std::move(socket)) {
    peer_ = socket_->peerCredentials();
  }
  // A connection to be made to `path` by resume().
  LinuxAgentConnection(std::string path, std::vector<uid_t> trustedServerUids)
      : side_(Side::connecting), path_(std::move(path)),
        trustedServerUids_(std::move(trustedServerUids)) {}
  // A connection let go without having been finished (kept, then dropped before it ran) gives
  // its place back too.
  ~LinuxAgentConnection() override {
    if (!closed_ && onClose_) {
      onClose_();
    }
  }
  LinuxAgentConnection(const LinuxAgentConnection&) = delete;
  LinuxAgentConnection& operator=(const LinuxAgentConnection&) = delete;

  void setExportedObject(std::shared_ptr<ExportedObject> object) override {
    std::lock_guard lock(mutex_);
    exported_ = std::move(object);
  }
  void setInvalidationHandler(Handler handler) override {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
  }
  void setInterruptionHandler(Handler handler) override {
    std::lock_guard lock(mutex_);
    interruptionHandler_ = std::move(handler);
  }

  void resume() override {
    {
      std::lock_guard lock(mutex_);
      if (resumed_ || invalidated_) {
        return;
      }
      resumed_ = true;
    }
    if (side_ == Side::connecting && !connect()) {
      return;
    }
    queue_->post([self = shared_from_this()] { self->readMessages(); });
  }

  void invalidate() override { finish(true, std::nullopt); }

  void send(std::string_view selector) override {
    std::shared_ptr<UnixSocket> socket;
    {
      std::lock_guard lock(mutex_);
      socket = socket_;
    }
    if (!socket) {
      return;
    }
    const std::string line = nlohmann::json{{"method", selector}}.dump() + "\n";
    std::lock_guard sending(sendMutex_);
    const auto sent = socket->trySend(line);
    if (!sent || *sent != line.size()) {
      lost(sent ? "the other end takes no more messages"
                : "send failed: " + sent.error().description());
    }
  }

  std::optional<PeerCredentials> peerCredentials() const override {
    std::lock_guard lock(mutex_);
    return peer_;
  }
  std::optional<std::string> failure() const override {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Closes a connection its listener's delegate did not keep, and gives its place back; no
  // handler runs.
  void refuse() {
    {
      std::lock_guard lock(mutex_);
      invalidationHandler_ = nullptr;
      interruptionHandler_ = nullptr;
      exported_ = nullptr;
    }
    finish(true, std::nullopt);
  }

private:
  bool connect() {
    auto connected = UnixSocket::connectTo(path_);
    if (!connected) {
      finish(true, "cannot connect to " + path_ + ": " + connected.error().description());
      return false;
    }
    if (const auto served = (*connected)->servedByOneOf(trustedServerUids_); !served) {
      (*connected)->close();
      finish(true, path_ + " is served by " + served.error() + ", not by a trusted user");
      return false;
    }
    std::lock_guard lock(mutex_);
    if (invalidated_) {
      (*connected)->close();
      return false;
    }
    peer_ = (*connected)->peerCredentials();
    socket_ = std::move(*connected);
    return true;
  }

  // On the queue, for as long as the connection lasts.
  void readMessages() {
    std::shared_ptr<UnixSocket> socket;
    {
      std::lock_guard lock(mutex_);
      socket = socket_;
    }
    if (!socket) {
      return;
    }
    std::string buffer;
    for (;;) {
      const ReadResult read = socket->read(buffer);
      if (read.error || read.count == 0) {
        const bool closedHere = read.error && read.error->code == SocketError::notConnectedCode;
        lost(read.error && !closedHere ? std::optional("read failed: " + read.error->description())
                                       : std::nullopt);
        return;
      }
      std::size_t start = 0;
      for (std::size_t end = buffer.find('\n'); end != std::string::npos;
           end = buffer.find('\n', start)) {
        if (end - start > LinuxAgentLink::maxMessageLength) {
          lost("a message line passed " + std::to_string(LinuxAgentLink::maxMessageLength) +
               " bytes");
          return;
        }
        if (!deliver(std::string_view(buffer).substr(start, end - start))) {
          return;
        }
        start = end + 1;
      }
      buffer.erase(0, start);
      if (buffer.size() > LinuxAgentLink::maxMessageLength) {
        lost("a message line passed " + std::to_string(LinuxAgentLink::maxMessageLength) +
             " bytes");
        return;
      }
    }
  }

  // False when the message ended the connection.
  bool deliver(std::string_view line) {
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    const std::string* method = methodOf(message);
    if (method == nullptr) {
      lost("a message is not a JSON object with a method name");
      return false;
    }
    std::shared_ptr<ExportedObject> exported;
    {
      std::lock_guard lock(mutex_);
      exported = exported_;
    }
    const std::string& selector = *method;
    if (!exported || !exported->perform(selector)) {
      lost("no method answers the message \"" + selector.substr(0, 64) + "\"");
      return false;
    }
    return true;
  }

  // The other end went or broke the rules.
  void lost(std::optional<std::string> reason) {
    finish(side_ == Side::listening, std::move(reason));
  }

  // Ends the connection as an invalidation or an interruption; each runs its handler once, on
  // the queue, and an interruption leaves the invalidation to come.
  void finish(bool invalidation, std::optional<std::string> reason) {
    Handler handler;
    std::shared_ptr<UnixSocket> socket;
    bool firstClose = false;
    {
      std::lock_guard lock(mutex_);
      if (invalidated_ || (!invalidation && interrupted_)) {
        return;
      }
      if (!failure_ && reason) {
        failure_ = std::move(reason);
      }
      if (invalidation) {
        invalidated_ = true;
        handler = std::move(invalidationHandler_);
        // What the handlers and the exported object hold is let go: the connection is over.
        invalidationHandler_ = nullptr;
        interruptionHandler_ = nullptr;
        exported_ = nullptr;
      } else {
        interrupted_ = true;
        handler = interruptionHandler_;
      }
      socket = std::exchange(socket_, nullptr);
      firstClose = !closed_;
      closed_ = true;
    }
    if (socket) {
      socket->close();
    }
    if (firstClose && onClose_) {
      onClose_();
    }
    if (handler) {
      queue_->post(std::move(handler));
    }
  }

  const Side side_;
  const std::string path_;
  const std::vector<uid_t> trustedServerUids_;
  const std::shared_ptr<JobQueue> queue_ = std::make_shared<JobQueue>();
  const std::function<void()> onClose_;

  mutable std::mutex mutex_;
  std::mutex sendMutex_;
  std::shared_ptr<UnixSocket> socket_;
  std::optional<PeerCredentials> peer_;
  std::optional<std::string> failure_;
  std::shared_ptr<ExportedObject> exported_;
  Handler invalidationHandler_;
  Handler interruptionHandler_;
  bool resumed_ = false;
  bool interrupted_ = false;
  bool invalidated_ = false;
  bool closed_ = false;
};

class LinuxAgentListener final : public AgentListener,
                                 public std::enable_shared_from_this<LinuxAgentListener> {
public:
  explicit LinuxAgentListener(std::shared_ptr<UnixListener> socket) : socket_(std::move(socket)) {}

  void setDelegate(Delegate delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }

  void resume() override {
    {
      std::lock_guard lock(mutex_);
      if (resumed_) {
        return;
      }
      resumed_ = true;
    }
    queue_->post([self = shared_from_this()] { self->acceptConnections(); });
  }

  // The socket file goes with the listener; only a socket is ever removed from its place.
  void invalidate() override {
    socket_->close();
    struct stat status {};
    if (::lstat(socket_->path().c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
      ::unlink(socket_->path().c_str());
    }
  }

private:
  void acceptConnections() {
    for (;;) {
      auto accepted = socket_->accept();
      if (!accepted) {
        if (accepted.error().code == SocketError::notConnectedCode) {
          return;
        }
        // Out of descriptors or memory: give the host a moment instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (open_->fetch_add(1) >= LinuxAgentLink::maxConnections) {
        open_->fetch_sub(1);
        (*accepted)->close();
        continue;
      }
      auto connection = std::make_shared<LinuxAgentConnection>(
          std::move(*accepted), [open = open_] { open->fetch_sub(1); });
      Delegate delegate;
      {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
      }
      if (!delegate || !delegate(connection)) {
        connection->refuse();
      }
    }
  }

  const std::shared_ptr<UnixListener> socket_;
  const std::shared_ptr<JobQueue> queue_ = std::make_shared<JobQueue>();
  const std::shared_ptr<std::atomic<std::size_t>> open_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex mutex_;
  Delegate delegate_;
  bool resumed_ = false;
};

// Creates the services folder when missing, searchable by every user's agent whatever the umask;
// it must then be a folder of this process's user that no one else can write to, so that no one
// else can put a socket in its place.
std::optional<std::string> prepareServicesFolder() {
  const std::string folder = FileSystemRoot::resolve(servicesFolder);
  if (auto made = makeMissingFolders(folder, folderMode); !made) {
    return made.error();
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    return errnoText(folder, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    return folder + " is not a folder";
  }
  if (status.st_uid != ::geteuid()) {
    return folder + " belongs to uid " + std::to_string(status.st_uid) + ", not to uid " +
           std::to_string(::geteuid());
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return folder + " is writable by other users";
  }
  return std::nullopt;
}

// Removes the socket an earlier run left; anything else at the path stays and is refused.
std::optional<std::string> removeStaleSocket(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? std::nullopt : std::optional(errnoText(path, errno));
  }
  if (!S_ISSOCK(status.st_mode)) {
    return "something other than a socket is at " + path;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return errnoText(path, errno);
  }
  return std::nullopt;
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

} // namespace

std::string LinuxAgentLink::socketPath(std::string_view serviceName) {
  return FileSystemRoot::resolve(std::string(servicesFolder) + "/" + std::string(serviceName));
}

LinuxAgentLink::LinuxAgentLink(std::vector<uid_t> trustedServerUids)
    : trustedServerUids_(std::move(trustedServerUids)) {}

std::expected<std::shared_ptr<AgentListener>, std::string>
LinuxAgentLink::listen(std::string_view serviceName) {
  if (!isPlainName(serviceName)) {
    return std::unexpected("invalid service name");
  }
  if (auto problem = prepareServicesFolder()) {
    return std::unexpected(*problem);
  }
  const std::string path = socketPath(serviceName);
  if (auto problem = removeStaleSocket(path)) {
    return std::unexpected(*problem);
  }
  auto bound = UnixListener::bind(path);
  if (!bound) {
    return std::unexpected(path + ": " + bound.error().description());
  }
  // Before the first agent can connect, which the mode the file was made with would refuse.
  if (::chmod(path.c_str(), socketMode) != 0) {
    return std::unexpected(errnoText(path, errno));
  }
  if (const auto error = (*bound)->listen(backlog)) {
    return std::unexpected(path + ": " + error->description());
  }
  return std::make_shared<LinuxAgentListener>(std::move(*bound));
}

std::shared_ptr<AgentConnection> LinuxAgentLink::connectToService(std::string_view serviceName) {
  // An invalid name gets a path that cannot be connected to, so the failure comes as usual.
  return std::make_shared<LinuxAgentConnection>(
      isPlainName(serviceName) ? socketPath(serviceName) : std::string(), trustedServerUids_);
}

} // namespace lmr::platform
