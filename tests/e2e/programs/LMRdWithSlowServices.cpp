#include "daemon/LMRdMain.h"
#include "platform/AgentLink.h"
#include "platform/FileSystem.h"
#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "platform/URL.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The real agent link, whose listener is made only once the file "<root>/services.go" exists:
// until then the last start-up service is still running, and looks for the file through the
// platform's file system every 10 ms, as a service works through the seams.
class SlowAgentLink final : public lmr::platform::AgentLink {
public:
  explicit SlowAgentLink(std::shared_ptr<lmr::platform::AgentLink> real) : real_(std::move(real)) {}

  std::expected<std::shared_ptr<lmr::platform::AgentListener>, std::string>
  listen(std::string_view serviceName) override {
    const auto gate = lmr::URL::fileURL(lmr::platform::FileSystemRoot::resolve("/services.go"));
    while (lmr::platform::Platform::current().fileSystem->kind(gate) ==
           lmr::platform::ItemKind::none) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return real_->listen(serviceName);
  }
  std::shared_ptr<lmr::platform::AgentConnection>
  connectToService(std::string_view serviceName) override {
    return real_->connectToService(serviceName);
  }

private:
  std::shared_ptr<lmr::platform::AgentLink> real_;
};

} // namespace

// LMRd as it ships but for the agent link's listener, which waits for the test.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  lmr::platform::Platform& platform = lmr::platform::Platform::current();
  platform.agentLink = std::make_shared<SlowAgentLink>(platform.agentLink);
  return lmr::LMRdMain(std::vector<std::string>(argv, argv + argc));
}
