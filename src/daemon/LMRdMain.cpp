#include "daemon/LMRdMain.h"

#include "daemon/CmdArgs.h"
#include "daemon/UnixSocketIPCServer.h"
#include "dispatch/Queue.h"
#include "foundation/MacroConstantsProvider.h"
#include "foundation/QLog.h"
#include "platform/Platform.h"
#include "platform/ProcessIdentity.h"
#include "sanitizers/UserAgentManger.h"

#include <cstdlib>

namespace lmr {

int LMRdMain(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1) {
    const CmdArgs word = cmdArgsFromValue(arguments[1]);
    QLog(rawValue(word));
    if (word == CmdArgs::backgroundScan) {
      QLog("Requested legacy background scan workflow. Just ignore");
    }
    // The lines are the only trace of the call, so they are written before the process ends.
    logging::flush();
    return EXIT_SUCCESS;
  }

  QLog("started " + platform::Platform::current().processIdentity->processName() +
       " varsion:" + std::string(MacroConstantsProvider::lmrVersionString()));

  // The start-up services (application watch, updater job, agent listener) run on this queue,
  // alongside the server's start; the queue lives as long as the process.
  const auto serviceManagerQueue = dispatch::Queue::serial("com.northwick.lmrdServiceManagerQueue");
  serviceManagerQueue->async([] { UserAgentManger::shared().createListener(); });

  const std::shared_ptr<UnixSocketIPCServer> server = UnixSocketIPCServer::make();
  if (!server) {
    // A daemon without its server must not look like one that finished its work: a failure
    // status lets launchd (or whoever started it) see it and start it again.
    logging::flush();
    return EXIT_FAILURE;
  }
  server->run();
}

} // namespace lmr
