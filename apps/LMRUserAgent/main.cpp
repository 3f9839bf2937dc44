#include "dispatch/MainQueue.h"
#include "foundation/MacroConstantsProvider.h"
#include "foundation/QLog.h"
#include "platform/Platform.h"
#include "useragent/UserAgentServerManager.h"

#include <csignal>
#include <string>

// The user agent on the platform's real seams: it connects to the daemon and keeps connected
// until it is killed.
int main() {
  using namespace lmr;
  // A daemon that goes while a message is written must end that write, not the agent.
  std::signal(SIGPIPE, SIG_IGN);
  QLog("user agent started with version: " +
       std::string(MacroConstantsProvider::lmrVersionString()));

  const auto& platform = platform::Platform::current();
  const auto mainQueue = dispatch::MainQueue::shared();
  const auto manager =
      useragent::UserAgentServerManager::make({platform.agentLink, platform.clock, mainQueue});
  mainQueue->async([manager] { manager->setup(); });
  // The main thread's run loop, for ever.
  mainQueue->run();
}
