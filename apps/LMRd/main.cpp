#include "daemon/LMRdMain.h"

#include <csignal>
#include <string>
#include <vector>

// The daemon on the platform's real seams (lmr::platform::Platform::current() starts out with
// them).
int main(int argc, char** argv) {
  // A client that goes away while a reply is written must end that write, not the daemon.
  std::signal(SIGPIPE, SIG_IGN);
  return lmr::LMRdMain(std::vector<std::string>(argv, argv + argc));
}
