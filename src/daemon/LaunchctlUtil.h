#pragma once

#include "platform/URL.h"

#include <optional>
#include <string_view>

namespace lmr {

// Installing and removing system-wide launchd jobs: job files in the LaunchDaemons folder,
// loaded and unloaded through launchctl. Every operation runs on the caller's thread and waits
// for the programs it starts; failures are logged, never thrown. A `plistName` is a job file
// name with or without its extension.
class LaunchctlUtil {
public:
  // The LaunchDaemons folder of the local domain's library, computed anew at each use.
  static URL systemWideDaemonsDirectory();

  // Unloads the job, then deletes its file.
  static void slaySystemWideDaemon(std::string_view plistName);
  // Deletes the job file from the folder.
  static void unregisterSystemWideDaemon(std::string_view plistName);
  // Copies the job file into the folder under its own name, as a new file owned by root that
  // only root may change; gives the copy's URL, or none when nothing was installed (the log line
  // names the path that failed). A missing folder is made first (0755, the daemon's, never
  // through a link), as on a fresh disk or on a platform without launchd. A job file
  // already in the folder is never replaced, and a copy that could not be given to root is
  // removed again.
  static std::optional<URL>
  registerSystemWideDaemon(const std::optional<URL>& configurationFileLocation);
  // Registers the job file, then loads the installed copy.
  static void addSystemWideDaemon(const URL& configurationFileLocation);

private:
  static void unloadSystemWideDaemon(std::string_view plistName);
  static void loadSystemWideDaemon(const URL& configurationFileLocation);
};

} // namespace lmr
