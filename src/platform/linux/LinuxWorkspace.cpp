#include "platform/linux/LinuxWorkspace.h"

#include "platform/Bundle.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lmr::platform {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The "*.app" folders directly inside `folder`, by name, so that the answer does not depend on
// the order the file system lists them in.
std::vector<std::string> bundlesIn(const std::string& folder) {
  std::vector<std::string> bundles;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return bundles;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name(entry->d_name);
    if (endsWith(name, ".app")) {
      bundles.push_back(folder + "/" + std::string(name));
    }
  }
  closedir(directory);
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

} // namespace

std::optional<std::string>
LinuxWorkspace::absolutePathForAppBundle(std::string_view identifier) const {
  if (identifier.empty()) {
    return std::nullopt;
  }
  for (const URL& folder : searchPaths_->urls(SearchPathDirectory::allApplications,
                                              userDomainMask | localDomainMask)) {
    std::string path = folder.path();
    while (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    }
    for (const std::string& bundle : bundlesIn(path)) {
      const auto found =
          infoPlistString(URL::fileURL(bundle, true), "CFBundleIdentifier", *propertyList_);
      if (found && *found == identifier) {
        return bundle;
      }
    }
  }
  return std::nullopt;
}

bool LinuxWorkspace::openFile(const std::string& path) const {
  const auto executable =
      infoPlistString(URL::fileURL(path, true), "CFBundleExecutable", *propertyList_);
  if (!executable || !isPlainFileName(*executable)) {
    return false;
  }
  const std::string program = path + "/Contents/MacOS/" + *executable;
  struct stat status {};
  if (stat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    return false;
  }
  // Its own session: the application outlives the helper and takes none of its signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> arguments{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int result =
      posix_spawn(&pid, program.c_str(), nullptr, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    return false;
  }
  // Reaped when it ends, without anyone waiting for it.
  std::thread([pid] {
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

} // namespace lmr::platform
