#pragma once

#include "platform/SearchPaths.h"
#include "platform/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// The file-system locations the cleaners measure and clean. Every member is computed on each
// call from Platform::current() (search paths and process identity) and a few fixed pieces; the
// fixed macOS locations resolve under the file-system root. Nothing is checked for existence.
//
// When the daemon runs as root, the user-domain answers name root's home folder; usersDomainMask
// moves them into the named user's home folder, so "user" below always means that user.
// A user name that could leave the users folder ("/" or NUL inside, "." or "..") is logged and
// yields no location at all.
class DirectoryManager {
public:
  DirectoryManager() = delete;

  static constexpr std::string_view defaultRootHomeDir = "file:///var/root";
  static constexpr std::string_view defaultUsersDir = "file:///Users";
  static constexpr std::string_view containersDir = "Containers";
  static constexpr std::string_view logsDir = "Logs";
  static constexpr std::string_view containersCacheDir = "/Data/Library/Caches/";
  static constexpr std::string_view containersLogDir = "/Data/Library/Logs/";
  static constexpr std::string_view mailDownloads = "/Mail Downloads";
  static constexpr std::string_view iPodPhotoCache = "/iPod Photo Cache";

  // The first local-domain application-support folder + "com.northwick.lmr/".
  static std::optional<URL> LMRApplicationSupport();
  // The user-domain folders of `directory`, moved from root's home to the user's when the
  // process runs as "root"; as any other user, the platform's answer unchanged.
  static std::vector<URL> usersDomainMask(platform::SearchPathDirectory directory,
                                          std::string_view user);
  static std::vector<URL> trash(std::string_view user);
  static std::vector<URL> usersLibrary(std::string_view user);
  // Local-domain library folders ("/Library").
  static std::vector<URL> library();
  // System-domain library folders ("/System/Library").
  static std::vector<URL> system();
  // Local-domain caches folders ("/Library/Caches").
  static std::vector<URL> systemCache();
  // Local-domain all-applications folders, then the user's.
  static std::vector<URL> apps(std::string_view user);
  // "/var/log", "/private/var/folders", "/Library/logs".
  static std::vector<URL> systemLogs();
  // Every sandbox-container cache folder of the user, then the user's caches folders.
  static std::vector<URL> usersCache(std::string_view user);
  // Every item below `path` whose absolute URL string (folders end in "/") ends with `suffix`,
  // in walk order; links are not followed. Empty when `path` cannot be walked.
  static std::vector<URL> findDirs(const URL& path, std::string_view suffix);
  // Every sandbox-container log folder of the user, then the user's library + "Logs".
  static std::vector<URL> usersLog(std::string_view user);
  // The user's first library folder + "Mail Downloads".
  static std::optional<URL> usersMailAttachment(std::string_view user);
  // Each of the user's pictures folders + "iPod Photo Cache".
  static std::vector<URL> photoCache(std::string_view userName);
  // The first local-domain users folder (else "/Users") + the user name; the users folder
  // itself for an empty name.
  static std::optional<URL> getUserHomeDir(std::string_view user);
  // The user's home + "tmp", then the global temporary folder (where "/tmp" links to).
  static std::vector<URL> temporary(std::string_view user);
  // The 14 folders where applications leave files, alternating between "/Library/<name>" and
  // the user's "Library/<name>".
  static std::vector<URL> leftoversDirs(std::string_view user);
  // `path` with every "~" replaced by the path of the user's home folder.
  static std::optional<std::string> convertPathToUserDir(std::string_view user,
                                                         std::string_view path);
};

} // namespace lmr
