#pragma once

#include "models/Date.h"
#include "models/Removal.h"
#include "platform/URL.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// One installed application bundle ("X.app"): where it lies, the items that belong to it (the
// bundle, then the leftovers a scan attributes to it), what the metadata and its Info.plist say
// about it, and its size. Shared by reference (std::shared_ptr, SharedSet).
class Application {
public:
  static constexpr std::string_view pathToInfoPlist = "/Contents/Info.plist";
  static constexpr std::string_view cfBundleIdentifier = "CFBundleIdentifier";

  // Built from the live bundle: metadata, Info.plist and, without a metadata size, a walk.
  explicit Application(const URL& withPath);
  // Rebuilt from stored values; nothing is read from disk.
  Application(std::string_view path, std::string name, std::string icon, std::uint64_t size,
              Date lastOpened, std::int64_t useCount);

  // The reply section: "sectionName", "sectionSize", "iconPath", "timesLaunched",
  // "lastLaunchTimeStamp".
  nlohmann::json asDictionary() const;

  // What a purge achieved: the bytes of the items that went (each measured right before it
  // went), and whether the bundle itself went.
  struct PurgeOutcome {
    std::uint64_t freed = 0;
    bool bundleRemoved = false;
  };

  // Removes every item of `urls`, then the bundle itself when it is not among them, moving
  // each to the Trash or deleting it. A failure is logged, counts nothing, and the next item is
  // tried.
  PurgeOutcome purge(Removal removal);

  // Identity is the bundle path alone, compared under canonical Unicode equivalence.
  bool operator==(const Application& other) const { return path == other.path; }
  std::size_t hash() const { return path.hash(); }
  std::string description() const;

  URL path;
  std::vector<URL> urls;
  std::optional<std::string> name;
  // The icon file's path, or "" when the bundle names none that lies inside it.
  std::optional<std::string> icon;
  std::optional<Date> createdAt;
  std::optional<Date> lastOpened;
  std::uint64_t size = 0;
  std::optional<std::int64_t> useCount;
  std::optional<std::string> version;
  std::string bundleId;

private:
  static constexpr std::string_view iconParamName = "CFBundleIconFile";
  static constexpr std::string_view pathToAppResources = "/Contents/Resources/";
  static constexpr std::string_view iconExtension = ".icns";

  std::string getBundleId(const nlohmann::json& infoPlist) const;
  std::string getAppIcon(const nlohmann::json& infoPlist) const;
  // Whether `relative` names an item inside the bundle's resources folder that is reached
  // without passing through a link and is not itself a link.
  bool isResourceInsideBundle(std::string_view relative) const;
};

} // namespace lmr
