/*
 * Builds the process-wide set of seams. current() makes it from native() on its first call and
 * then hands out that same object, which a test may change in place. native() creates each Linux
 * implementation and passes the seams that need others the very instances the platform itself
 * holds, so both sides share one object.
 */
#include "platform/Platform.h"

#include "platform/linux/LinuxAccounts.h"
#include "platform/linux/LinuxAgentLink.h"
#include "platform/linux/LinuxBundle.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxDelay.h"
#include "platform/linux/LinuxDigest.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxFileWatcher.h"
#include "platform/linux/LinuxHostMemory.h"
#include "platform/linux/LinuxMetadata.h"
#include "platform/linux/LinuxPhotosApplication.h"
#include "platform/linux/LinuxProcessIdentity.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/LinuxPropertyList.h"
#include "platform/linux/LinuxScriptBridge.h"
#include "platform/linux/LinuxSearchPaths.h"
#include "platform/linux/LinuxTypeIdentifiers.h"

#include <unistd.h>

namespace lmr::platform {

Platform& Platform::current() {
  // A function-local static is made once, thread-safely, on the first call; a seam replaced
  // through the returned reference is what every later caller sees.
  static Platform platform = Platform::native();
  return platform;
}

Platform Platform::native() {
  Platform platform;
  auto identity = std::make_shared<LinuxProcessIdentity>();
  platform.processIdentity = identity;
  platform.searchPaths = std::make_shared<LinuxSearchPaths>(identity);
  platform.fileSystem = std::make_shared<LinuxFileSystem>();
  auto types = std::make_shared<LinuxTypeIdentifiers>();
  auto propertyLists = std::make_shared<LinuxPropertyList>();
  platform.typeIdentifiers = types;
  platform.propertyList = propertyLists;
  // Metadata is given the same type and property-list objects stored just above, not objects of
  // its own.
  platform.metadata = std::make_shared<LinuxMetadata>(types, propertyLists);
  platform.digest = std::make_shared<LinuxDigest>();
  platform.bundle = std::make_shared<LinuxBundle>(LinuxBundle::ofRunningProgram());
  auto processes = std::make_shared<LinuxProcesses>();
  platform.processes = processes;
  // The Photos seam shares the processes object the platform exposes.
  platform.photosApplication = std::make_shared<LinuxPhotosApplication>(processes);
  platform.delay = std::make_shared<LinuxDelay>();
  platform.hostMemory = std::make_shared<LinuxHostMemory>();
  platform.accounts = std::make_shared<LinuxAccounts>();
  platform.clock = std::make_shared<LinuxClock>();
  platform.fileWatcher = std::make_shared<LinuxFileWatcher>();
  // An agent trusts a daemon of root's, or one its own user runs (under LMR_ROOT).
  platform.agentLink = std::make_shared<LinuxAgentLink>(std::vector<uid_t>{0, ::getuid()});
  // This must follow the bundle's assignment: placed earlier, it would receive an empty pointer.
  platform.scriptBridge = std::make_shared<LinuxScriptBridge>(platform.bundle);
  return platform;
}

} // namespace lmr::platform
