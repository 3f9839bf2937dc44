#pragma once

#include <string>
#include <string_view>

namespace lmr::platform {

// Every fixed location of the target system ("/Library/...", "/Users", "/var/log", "/tmp")
// resolves under one root: "/" by default, or the folder the environment variable LMR_ROOT
// names. Everything else is a host path.
class FileSystemRoot {
public:
  // The root as a host path without a trailing "/" ("" for "/").
  static const std::string& prefix();
  // The host path of a fixed location: resolve("/Library") is "/tmp/r/Library" under
  // LMR_ROOT=/tmp/r, and "/Library" under the default root.
  static std::string resolve(std::string_view fixedPath);
  // Replaces the root for the rest of the process (tests and the sandbox builder).
  static void setForTesting(std::string_view root);
};

} // namespace lmr::platform
