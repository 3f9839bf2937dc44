#pragma once

#include <memory>

namespace lmr {

class ApplicationIntegrityManager;

// The process-wide owner of the application watch: its checker refers back to the manager
// without owning it, so the manager is kept here for the life of the process.
std::shared_ptr<ApplicationIntegrityManager>& applicationWatchHolder();

// The daemon's start-up services, one after the other: the watch of the main application
// bundle, the updater's launchd job, then the user agent's listener. Failures are logged by each service and never stop
// the next one. Runs once, on the start-up queue.
void startServices();

} // namespace lmr
