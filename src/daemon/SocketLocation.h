#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

namespace lmr {

// The place of the daemon's listening socket in the file system, handled so that no one but
// the daemon's own user can put anything there: the folder must be a real folder (not a link)
// owned by that user and writable by no one else, and the only thing ever removed from the
// path is a socket. Every operation gives why it failed, or nothing when it succeeded.
class SocketLocation {
public:
  static constexpr mode_t folderMode = 0755;
  // Clients of every user connect; what each may ask is decided per request.
  static constexpr mode_t socketMode = 0777;

  explicit SocketLocation(std::string socketPath);

  const std::string& path() const { return path_; }
  // The path without its last component.
  std::string folder() const;

  // Removes the socket an earlier run left. Nothing at the path is fine; a folder that exists
  // but is unsafe, or anything but a socket at the path, is refused and left as it is.
  std::expected<void, std::string> removeStaleSocket() const;
  // Creates the folder and its missing parents, each 0755 whatever the umask (every user's
  // client must reach the socket), then checks that the folder is safe.
  std::expected<void, std::string> prepareFolder() const;
  // Gives the bound socket file the mode that lets every user connect.
  std::expected<void, std::string> openToEveryone() const;

private:
  std::expected<void, std::string> checkFolder() const;

  std::string path_;
};

} // namespace lmr
