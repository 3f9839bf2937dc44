#pragma once

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

namespace lmr::platform {

// Makes the folders of the absolute `path` that are missing, each with exactly `mode` whatever
// the umask: a folder the daemon makes for every user to reach (its socket's, the agent link's)
// must stay searchable when it is started with a strict umask (systemd's UMask=0077). Folders
// already there are left as they are. Gives "<folder>: <reason>" for the first that fails.
inline std::expected<void, std::string> makeMissingFolders(const std::string& path, mode_t mode) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), mode) == 0) {
      // mkdir passed the mode through the umask; the folder just made gets all of it, reached
      // without following a link put in its place meanwhile.
      const UniqueFd made(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made || ::fchmod(made.get(), mode) != 0) {
        return std::unexpected{prefix + ": " + std::strerror(errno)};
      }
    } else if (errno != EEXIST) {
      return std::unexpected{prefix + ": " + std::strerror(errno)};
    }
    if (end == std::string::npos) {
      return {};
    }
  }
}


} // namespace lmr::platform
