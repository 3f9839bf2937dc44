#include "platform/linux/LinuxScriptBridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

class ExecutableScriptClass final : public ScriptClass {
public:
  ExecutableScriptClass(std::string path, std::shared_ptr<Processes> processes)
      : path_(std::move(path)), processes_(std::move(processes)) {}

  void send(std::string_view message) override {
    // The script's outcome is not observed, as with any script message.
    (void)processes_->run({path_, std::string(message)});
  }

private:
  std::string path_;
  std::shared_ptr<Processes> processes_;
};

} // namespace

LinuxScriptBridge::LinuxScriptBridge(std::shared_ptr<Bundle> bundle,
                                     std::shared_ptr<Processes> processes)
    : bundle_(std::move(bundle)), processes_(std::move(processes)) {}

void LinuxScriptBridge::loadScripts() {
  const std::optional<URL> bundle = bundle_->bundleURL();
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
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    return nullptr;
  }
  return std::make_shared<ExecutableScriptClass>(path, processes_);
}

} // namespace lmr::platform
