#include "platform/linux/LinuxWorkspace.h"

#include "platform/Bundle.h"
#include "platform/linux/LinuxProcesses.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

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
  // Started as the daemon starts programs (no signal blocked or ignored, standard input and
  // output on /dev/null, collected when it ends), in a session of its own: the application
  // outlives the helper and takes none of its signals.
  return launchProgram({program}, ChildSession::own).has_value();
}

} // namespace lmr::platform
