#pragma once

#include "platform/ProcessIdentity.h"

#include <string>

namespace lmr::platform {

// The effective user and the executable, read once at construction. The home folder follows
// the macOS layout under the file-system root, not the passwd entry: root's is "/var/root",
// everyone else's "/Users/<name>". LMR_LOGIN_NAME, when set and not empty, replaces the login
// name (and so the home folder), so that tests running as root can act as another user.
class LinuxProcessIdentity final : public ProcessIdentity {
public:
  LinuxProcessIdentity();
  std::string loginName() const override { return loginName_; }
  URL homeDirectory() const override;
  std::string processName() const override { return processName_; }

private:
  std::string loginName_;
  std::string processName_;
};

} // namespace lmr::platform
