/*
 * Builds a temporary file-system tree laid out as on macOS: fixed system folders, a home below
 * var/root for root, and the tmp link, all made by the constructor. Users and containers are added
 * later through the same TempDir. Every path given and taken is relative to the root, and path()
 * maps it to the host path.
 */
#include "support/SandboxRoot.h"

#include <array>
#include <sys/stat.h>

namespace lmr::test {

namespace {

// Made in this order by the constructor, each with its missing parent folders, so "Library" comes
// into being through "Library/Caches".
constexpr std::array<std::string_view, 11> kSystemFolders{"Library/Caches",
                                                          "Library/Logs",
                                                          "Library/Application Support",
                                                          "Library/LaunchDaemons",
                                                          "System/Library",
                                                          "Applications",
                                                          "Users",
                                                          "var/log",
                                                          "var/root",
                                                          "private/var/folders",
                                                          "private/tmp"};

// The folders of every home: root's below var/root, and each user's from addUser().
constexpr std::array<std::string_view, 10> kHomeFolders{"Library/Caches",
                                                        "Library/Logs",
                                                        "Library/Containers",
                                                        "Library/Mail Downloads",
                                                        "Library/Application Support",
                                                        "Library/Preferences",
                                                        "Pictures/iPod Photo Cache",
                                                        "Applications",
                                                        ".Trash",
                                                        "tmp"};

} // namespace

SandboxRoot::SandboxRoot() {
  for (std::string_view folder : kSystemFolders) {
    directory_.makeDirectories(folder);
  }
  // Root's home gets the same folders as a user's, so the daemon running as root finds them.
  makeHome(directory_, "var/root");
  // As on macOS: a relative link, read from the root.
  directory_.makeSymlink("private/tmp", "tmp");
}

// Static and taking the TempDir, so the same layout serves root's home in the constructor and
// users' homes in the const addUser().
void SandboxRoot::makeHome(const TempDir& directory, const std::string& home) {
  for (std::string_view folder : kHomeFolders) {
    directory.makeDirectories(home + "/" + std::string(folder));
  }
}

std::string SandboxRoot::addUser(std::string_view name) const {
  const std::string home = "Users/" + std::string(name);
  makeHome(directory_, home);
  return home;
}

// Only Caches and Logs are made; Data/Library and the folders above it come with them.
std::string SandboxRoot::addContainer(std::string_view user, std::string_view identifier) const {
  const std::string library = "Users/" + std::string(user) + "/Library/Containers/" +
                              std::string(identifier) + "/Data/Library";
  directory_.makeDirectories(library + "/Caches");
  directory_.makeDirectories(library + "/Logs");
  return library;
}

void SandboxRoot::writeFileOfSize(std::string_view relative, std::uint64_t size) const {
  // The content is built whole in memory, so a file of n bytes costs n bytes of memory while it is
  // written.
  directory_.writeFile(relative, std::string(size, 'x'));
}

bool SandboxRoot::exists(std::string_view relative) const {
  // lstat rather than stat, so a link counts even when its target is missing.
  struct stat status {};
  return lstat(path(relative).c_str(), &status) == 0;
}

} // namespace lmr::test
