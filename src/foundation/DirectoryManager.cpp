/*
 * Computes, on every call, the folder lists that the cleaners measure and clean. They come from
 * the platform's search paths, from fixed locations resolved under the file-system root, and from
 * the named user's home. Per-user answers go through usersDomainMask, which, when the process runs
 * as root, rewrites locations inside root's home into that user's home. getUserHomeDir rejects
 * names that could leave the users folder, and every home-based path goes through it. Container
 * folders are found by walking a library's Containers tree with findDirs and matching the end of
 * each item's URL string.
 */
#include "foundation/DirectoryManager.h"

#include "foundation/QLog.h"
#include "platform/DirectoryWalk.h"
#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "platform/ProcessIdentity.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace lmr {

namespace {

using platform::FileSystemRoot;
using platform::SearchPathDirectory;

// Asks the current platform each time; nothing is cached here.
std::vector<URL> searchPaths(SearchPathDirectory directory, unsigned domains) {
  return platform::Platform::current().searchPaths->urls(directory, domains);
}

// Nothing when the platform has no folder of that kind; otherwise its first answer.
std::optional<URL> first(SearchPathDirectory directory, unsigned domains) {
  std::vector<URL> urls = searchPaths(directory, domains);
  if (urls.empty()) {
    return std::nullopt;
  }
  return std::move(urls.front());
}

// Every fixed location is resolved under the file-system root and marked as a directory.
URL fixedFolder(std::string_view path) {
  return URL::fileURL(FileSystemRoot::resolve(path), true);
}

// A fixed location given as a URL string ("file:///Users"), under the file-system root.
URL fixedFolderFromURLString(std::string_view text) {
  // A string that does not parse falls back to the root folder "/".
  return fixedFolder(URL::fromString(text).value_or(URL::fileURL("/")).path());
}

// Names come from clients; one that would step out of the users folder names nobody.
bool isPlainUserName(std::string_view user) {
  // The NUL check matters because a string_view can hold an embedded NUL, which a C path would cut
  // at.
  return user != "." && user != ".." && user.find('/') == std::string_view::npos &&
         user.find('\0') == std::string_view::npos;
}

// The fallback argument is built even when the platform answers, because value_or takes it by
// value.
URL usersFolder() {
  return first(SearchPathDirectory::users, platform::localDomainMask)
      .value_or(fixedFolderFromURLString(DirectoryManager::defaultUsersDir));
}

URL rootHomeFolder() {
  return first(SearchPathDirectory::users, platform::userDomainMask)
      .value_or(fixedFolderFromURLString(DirectoryManager::defaultRootHomeDir));
}

template <class Container> void append(std::vector<URL>& to, Container&& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Walks the whole Containers tree below the library, so its cost grows with the number of items in
// there.
std::vector<URL> containerFolders(const URL& library, std::string_view suffix) {
  return DirectoryManager::findDirs(
      library.appendingPathComponent(DirectoryManager::containersDir, true), suffix);
}

URL globalTemporaryFolder() {
  const URL link = fixedFolder("/tmp");
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(link.path(), error);
  // A missing path, or one that is not a symbolic link, is logged, and the link's own path is
  // returned.
  if (error || target.empty()) {
    QLog("Attention! Global temporary directory not found.");
    return link;
  }
  // The target is read the way the kernel reads it: an absolute one from the root, a relative
  // one from the folder holding the link (not from our working directory).
  if (target.is_absolute()) {
    return fixedFolder(target.native());
  }
  // For example, a link target "private/tmp" is resolved from the folder holding "/tmp", not from
  // the working directory.
  return link.deletingLastPathComponent().appendingPathComponent(target.native(), true);
}

} // namespace

std::optional<URL> DirectoryManager::LMRApplicationSupport() {
  const auto folder = first(SearchPathDirectory::applicationSupport, platform::localDomainMask);
  if (!folder) {
    return std::nullopt;
  }
  return folder->appendingPathComponent("com.northwick.lmr/");
}

std::vector<URL> DirectoryManager::usersDomainMask(SearchPathDirectory directory,
                                                   std::string_view user) {
  std::vector<URL> locations = searchPaths(directory, platform::userDomainMask);
  // As any user but root, the platform's user-domain answer already names that process's own home,
  // so `user` is not consulted.
  if (platform::Platform::current().processIdentity->loginName() != "root") {
    return locations;
  }
  const std::optional<URL> userHome = getUserHomeDir(user);
  // An invalid name yields no locations at all, rather than root's own folders.
  if (!userHome) {
    return {};
  }
  const URL rootHome = rootHomeFolder();
  for (URL& location : locations) {
    // Only what lies inside root's home moves, and only that leading part of its path.
    if (const auto below = location.pathRelativeTo(rootHome)) {
      const bool isDirectory = location.hasDirectoryPath();
      // A location equal to root's home becomes the user's home itself. A deeper one keeps its
      // remaining path and its directory flag: with root's home /var/root, /var/root/Library
      // becomes <user home>/Library.
      location = below->empty() ? *userHome : userHome->appendingPathComponent(*below, isDirectory);
    }
  }
  return locations;
}

std::vector<URL> DirectoryManager::trash(std::string_view user) {
  return usersDomainMask(SearchPathDirectory::trash, user);
}

std::vector<URL> DirectoryManager::usersLibrary(std::string_view user) {
  return usersDomainMask(SearchPathDirectory::library, user);
}

std::vector<URL> DirectoryManager::library() {
  return searchPaths(SearchPathDirectory::library, platform::localDomainMask);
}

std::vector<URL> DirectoryManager::system() {
  return searchPaths(SearchPathDirectory::library, platform::systemDomainMask);
}

std::vector<URL> DirectoryManager::systemCache() {
  return searchPaths(SearchPathDirectory::caches, platform::localDomainMask);
}

std::vector<URL> DirectoryManager::apps(std::string_view user) {
  std::vector<URL> result =
      searchPaths(SearchPathDirectory::allApplications, platform::localDomainMask);
  // Local-domain folders come first, then the user's.
  append(result, usersDomainMask(SearchPathDirectory::allApplications, user));
  return result;
}

std::vector<URL> DirectoryManager::systemLogs() {
  return {fixedFolder("/var/log"), fixedFolder("/private/var/folders"),
          fixedFolder("/Library/logs")};
}

std::vector<URL> DirectoryManager::usersCache(std::string_view user) {
  const std::vector<URL> libraries = usersLibrary(user);
  std::vector<URL> result;
  // Containers are searched only under the first library folder. With no library, only the caches
  // folders are returned.
  if (!libraries.empty()) {
    result = containerFolders(libraries.front(), containersCacheDir);
  }
  append(result, usersDomainMask(SearchPathDirectory::caches, user));
  return result;
}

std::vector<URL> DirectoryManager::findDirs(const URL& path, std::string_view suffix) {
  std::vector<URL> found;
  std::string text; // reused: no allocation per entry once it has grown
  platform::walk(path.path(), [&](const platform::WalkEntry& entry) {
    text.clear();
    URL::appendAbsoluteString(text, entry.path, entry.isDirectory);
    // Folders end in "/" in this string, so the suffix "/Data/Library/Caches/" matches a Caches
    // folder but not a file of that name.
    if (text.ends_with(suffix)) {
      found.push_back(URL::fileURL(entry.path, entry.isDirectory));
    }
    // Never prunes, so matches nested inside other matches are reported too.
    return platform::WalkControl::proceed;
  });
  return found;
}

std::vector<URL> DirectoryManager::usersLog(std::string_view user) {
  const std::vector<URL> libraries = usersLibrary(user);
  if (libraries.empty()) {
    return {};
  }
  std::vector<URL> result = containerFolders(libraries.front(), containersLogDir);
  // Added after the container folders, so the library's own Logs folder is always last.
  result.push_back(libraries.front().appendingPathComponent(logsDir, true));
  return result;
}

std::optional<URL> DirectoryManager::usersMailAttachment(std::string_view user) {
  const std::vector<URL> libraries = usersLibrary(user);
  if (libraries.empty()) {
    return std::nullopt;
  }
  return libraries.front().appendingPathComponent(mailDownloads, true);
}

std::vector<URL> DirectoryManager::photoCache(std::string_view userName) {
  std::vector<URL> result = usersDomainMask(SearchPathDirectory::pictures, userName);
  for (URL& pictures : result) {
    // Replaced in place: the count and order match usersDomainMask's answer.
    pictures = pictures.appendingPathComponent(iPodPhotoCache, true);
  }
  return result;
}

std::optional<URL> DirectoryManager::getUserHomeDir(std::string_view user) {
  // Checked before the users folder is looked up, so a rejected name never reaches
  // appendingPathComponent.
  if (!isPlainUserName(user)) {
    QLog("Invalid user name: %@", quotedDebugString(user));
    return std::nullopt;
  }
  return usersFolder().appendingPathComponent(user, true);
}

std::vector<URL> DirectoryManager::temporary(std::string_view user) {
  const std::optional<URL> home = getUserHomeDir(user);
  if (!home) {
    return {};
  }
  // An invalid name gives neither folder, not even the global one, which does not depend on the
  // user.
  return {home->appendingPathComponent("/tmp", true), globalTemporaryFolder()};
}

std::vector<URL> DirectoryManager::leftoversDirs(std::string_view user) {
  static constexpr std::array<std::string_view, 7> kFolders{
      "Application Support", "Preferences",  "LaunchAgents",           "LaunchDaemons",
      "PreferencePanes",     "StartupItems", "Saved Application State"};
  const std::optional<URL> home = getUserHomeDir(user);
  if (!home) {
    return {};
  }
  const URL systemLibrary = fixedFolder("/Library");
  const URL homeLibrary = home->appendingPathComponent("/Library/", true);
  std::vector<URL> result;
  // Two entries per name: 7 names give 14 folders, each system one directly followed by the home
  // one.
  result.reserve(kFolders.size() * 2);
  for (std::string_view folder : kFolders) {
    result.push_back(systemLibrary.appendingPathComponent(folder, true));
    result.push_back(homeLibrary.appendingPathComponent(folder, true));
  }
  return result;
}

std::optional<std::string> DirectoryManager::convertPathToUserDir(std::string_view user,
                                                                  std::string_view path) {
  const std::optional<URL> home = getUserHomeDir(user);
  if (!home) {
    return std::nullopt;
  }
  std::string result;
  // Reserves room for one "~"; more tildes just grow the string.
  result.reserve(path.size() + home->path().size());
  for (char c : path) {
    // Every "~" is replaced, not only a leading one: "~/a~b" with home /Users/u gives
    // "/Users/u/a/Users/ub".
    if (c == '~') {
      result += home->path();
    } else {
      result.push_back(c);
    }
  }
  return result;
}

} // namespace lmr
