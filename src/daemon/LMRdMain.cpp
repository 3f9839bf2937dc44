#include "daemon/LMRdMain.h"

#include "daemon/CmdArgs.h"
#include "daemon/DaemonLock.h"
#include "daemon/EndingSignals.h"
#include "daemon/ServerContext.h"
#include "daemon/SocketLocation.h"
#include "daemon/StartupServices.h"
#include "daemon/UnixSocketIPCServer.h"
#include "dispatch/Queue.h"
#include "foundation/MacroConstantsProvider.h"
#include "foundation/QLog.h"
#include "foundation/UnixSocketIPCServerConstant.h"
#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "platform/ProcessIdentity.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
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

  // Before any thread is started (the first log line starts one): SIGTERM and SIGINT wait for
  // the server, which shuts down as a "shutdown" request does.
  blockEndingSignals();
  // A limit on file sizes then fails the write that passes it, as a full disk does, instead of
  // ending the daemon.
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // Large buffers (a long request line, a scan's reply) are mapped on their own and given back
  // when freed. glibc's default raises this threshold after such a free, and the next ones then
  // stay in the heap of the thread that freed them for the rest of the process.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif

  QLog("started " + platform::Platform::current().processIdentity->processName() +
       " varsion:" + std::string(MacroConstantsProvider::lmrVersionString()));

  // Before anything of the root is touched (the socket, the agent link, the store, the job
  // files): a second daemon would take the socket over and leave the first one unreachable.
  const auto lock = DaemonLock::take(SocketLocation(UnixSocketIPCServerConstant::Path()));
  if (!lock) {
    if (lock.error().heldByAnother) {
      const std::string& prefix = platform::FileSystemRoot::prefix();
      const std::string root = prefix.empty() ? std::string("/") : prefix;
      QLog("Another LMRd serves this root (%@) and holds %@: this one exits", root,
           lock.error().reason);
      std::fprintf(stderr,
                   "LMRd: another LMRd serves this root (%s) and holds %s: this one exits\n",
                   root.c_str(), lock.error().reason.c_str());
    } else {
      QLog("Can't take the daemon's lock: %@", lock.error().reason);
    }
    logging::flush();
    return EXIT_FAILURE;
  }

  // The start-up services (application watch, updater job, agent listener) run on this queue,
  // alongside the server's start; the queue lives as long as the process.
  const auto serviceManagerQueue = dispatch::Queue::serial("com.northwick.lmrdServiceManagerQueue");
  serviceManagerQueue->async(startServices);

  const std::shared_ptr<UnixSocketIPCServer> server = UnixSocketIPCServer::make();
  if (!server) {
    // A daemon without its server must not look like one that finished its work: a failure
    // status lets launchd (or whoever started it) see it and start it again. The start-up
    // services may still be running: the process ends without destroying what they use.
    exitProcess(EXIT_FAILURE);
  }
  server->run();
}

} // namespace lmr
