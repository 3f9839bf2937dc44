#pragma once

#include "platform/URL.h"

#include <string>

namespace lmr::platform {

// Who and what the running process is.
class ProcessIdentity {
public:
  virtual ~ProcessIdentity() = default;
  // The effective user's login name ("root" for the daemon).
  virtual std::string loginName() const = 0;
  // The effective user's home folder, under the file-system root (root's is "/var/root").
  virtual URL homeDirectory() const = 0;
  // The executable's file name (not the 15-character kernel comm).
  virtual std::string processName() const = 0;
};

// Whether the calling thread is the process's main thread.
bool isMainThread();

} // namespace lmr::platform
