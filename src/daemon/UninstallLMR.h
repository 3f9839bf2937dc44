#pragma once

#include "platform/URL.h"

#include <optional>

namespace lmr {

// Removes the product after its main application bundle was moved into a Trash: runs the
// uninstall script the bundle carries, as root, and deletes the bundle.
//
// The bundle now lies in a folder its user controls, so nothing in it is trusted: the script
// is copied (its link never followed) into a new folder only root can use, and that copy is
// started, by its path alone and without a shell, only when its SHA-256 equals the digest the
// daemon's own bundle ships. When the copy cannot be made or does not match, nothing runs and
// the bundle stays where the user put it; the copy's folder is removed once the script has
// ended. Only a bundle as installed, owned by root, an administrator (or the daemon's user), is
// acted on: anyone else's is logged and left alone.
class UninstallLMR {
public:
  explicit UninstallLMR(URL applicationLocation);

  void run();

private:
  // The verified copy of the script, or none (logged) when there is none to run.
  std::optional<URL> copyUninstallFileScriptToTmpDir(const URL& script);
  // Starts the script and does not wait for it; its folder goes when it has ended.
  void runUninstallLMRScript(const URL& script);

  URL applicationLocation_;
};

} // namespace lmr
