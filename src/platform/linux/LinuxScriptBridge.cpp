/*
 * Maps a script class name to an executable file in the bundle's Contents/Resources folder and
 * runs it under a time limit for each message. loadScripts() must run first; until it has found a
 * bundle, classNamed() finds nothing.
 */
#include "platform/linux/LinuxScriptBridge.h"

#include "platform/linux/LinuxProcesses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

class ExecutableScriptClass final : public ScriptClass {
public:
  explicit ExecutableScriptClass(std::string path) : path_(std::move(path)) {}

  ScriptOutcome send(std::string_view message, std::chrono::milliseconds timeLimit) override {
    // What the script did is not observed, as with any script message; only how it ended.
    const auto ended = runProgramWithin({path_, std::string(message)}, timeLimit);
    if (!ended) {
      return ScriptOutcome::notStarted;
    }
    return *ended == TimedRunEnd::ended ? ScriptOutcome::finished
                                        : ScriptOutcome::endedPastTheLimit;
  }

private:
  std::string path_;
};

} // namespace

LinuxScriptBridge::LinuxScriptBridge(std::shared_ptr<Bundle> bundle)
    : bundle_(std::move(bundle)) {}

void LinuxScriptBridge::loadScripts() {
  const std::optional<URL> bundle = bundle_->bundleURL();
  // The bundle is asked before locking; with no bundle URL, an earlier resources folder, if any,
  // is kept.
  std::lock_guard lock(mutex_);
  if (bundle) {
    resources_ = bundle->path() + "/Contents/Resources";
  }
}

std::shared_ptr<ScriptClass> LinuxScriptBridge::classNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  if (!resources_ || name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return nullptr;
  }
  const std::string path = *resources_ + "/" + std::string(name);
  struct stat status {};
  // stat follows symbolic links, so a link to an executable regular file is accepted.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    return nullptr;
  }
  return std::make_shared<ExecutableScriptClass>(path);
}

} // namespace lmr::platform
