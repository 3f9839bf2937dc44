#include "models/Application.h"

#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "models/Language.h"
#include "models/WireValue.h"
#include "platform/FileSystem.h"
#include "platform/Metadata.h"
#include "platform/Platform.h"
#include "platform/PropertyList.h"

#include <algorithm>

namespace lmr {

namespace Key = RemoteMessageKey::ScanResults;

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  return pieces;
}

// An icon name is a file name, or a relative path below the resources folder; anything that
// could climb out of the bundle is no icon name.
bool isPlainRelativeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
    return false;
  }
  const auto pieces = components(name);
  return !pieces.empty() && std::find(pieces.begin(), pieces.end(), "..") == pieces.end();
}

} // namespace

Application::Application(const URL& withPath) : path(withPath), urls{withPath} {
  const auto metadata = platform::Platform::current().metadata->item(path);
  if (metadata) {
    name = metadata->displayName;
    if (metadata->creationDate) {
      createdAt = Date{*metadata->creationDate};
    }
    if (metadata->lastUsedDate) {
      lastOpened = Date{*metadata->lastUsedDate};
    }
    useCount = metadata->useCount;
    version = metadata->version;
    size += metadata->fileSystemSize.value_or(0);
    // One read serves both the icon and the identifier.
    const auto infoPlist = platform::Platform::current().propertyList->read(
        URL::fileURL(path.path() + std::string(pathToInfoPlist)));
    if (!infoPlist && infoPlist.error() != platform::PropertyListError::cannotOpen) {
      QLog("Info.plist of %@ not read: %@", path.path(), platform::describe(infoPlist.error()));
    }
    const nlohmann::json dictionary = infoPlist ? *infoPlist : nlohmann::json();
    icon = getAppIcon(dictionary);
    bundleId = getBundleId(dictionary);
  }
  if (size == 0) {
    size = Language::directorySize(path);
  }
}

Application::Application(std::string_view path, std::string name, std::string icon,
                         std::uint64_t size, Date lastOpened, std::int64_t useCount)
    : path(URL::fileURL(path)), name(std::move(name)), icon(std::move(icon)),
      lastOpened(lastOpened), size(size), useCount(useCount) {}

std::string Application::getBundleId(const nlohmann::json& infoPlist) const {
  if (!infoPlist.is_object()) {
    return "";
  }
  const auto found = infoPlist.find(cfBundleIdentifier);
  if (found == infoPlist.end() || !found->is_string()) {
    return "";
  }
  return found->get<std::string>();
}

std::string Application::getAppIcon(const nlohmann::json& infoPlist) const {
  if (!infoPlist.is_object()) {
    return "";
  }
  const auto found = infoPlist.find(iconParamName);
  if (found == infoPlist.end() || !found->is_string()) {
    return "";
  }
  const std::string iconName = found->get<std::string>();
  // The path goes to clients, which open it; a name that leads out of the bundle would make
  // the daemon vouch for (and reveal the existence of) any file on the machine.
  if (!isPlainRelativeName(iconName)) {
    QLog("Icon file %@ of %@ is not inside the bundle, no icon", iconName, path.path());
    return "";
  }
  const std::string resources = path.path() + std::string(pathToAppResources);
  if (isResourceInsideBundle(iconName)) {
    return resources + iconName;
  }
  const std::string withExtension = iconName + std::string(iconExtension);
  if (isResourceInsideBundle(withExtension)) {
    return resources + withExtension;
  }
  return "";
}

bool Application::isResourceInsideBundle(std::string_view relative) const {
  const auto& fileSystem = *platform::Platform::current().fileSystem;
  std::vector<std::string_view> pieces = components(pathToAppResources);
  for (std::string_view piece : components(relative)) {
    pieces.push_back(piece);
  }
  std::string current = path.path();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    current += '/';
    current += pieces[i];
    const platform::ItemKind kind = fileSystem.kind(URL::fileURL(current));
    const bool last = i + 1 == pieces.size();
    if (last) {
      return kind != platform::ItemKind::none && kind != platform::ItemKind::symbolicLink;
    }
    if (kind != platform::ItemKind::directory) {
      return false;
    }
  }
  return false;
}

nlohmann::json Application::asDictionary() const {
  return {{std::string(Key::sectionName), wire::nameText(name.value_or(""))},
          {std::string(Key::sectionSize), size},
          {std::string(Key::Application::iconPath), wire::pathText(icon.value_or(""))},
          {std::string(Key::Application::timesLaunched), useCount.value_or(0)},
          {std::string(Key::Application::lastLaunchTimeStamp),
           lastOpened.value_or(Date::distantPast()).timeIntervalSince1970}};
}

Application::PurgeOutcome Application::purge(Removal removal) {
  // The bundle always goes, last when it is not listed already; listed twice it would be
  // attempted twice and the second attempt would always fail.
  bool listed = false;
  for (const URL& url : urls) {
    listed = listed || url == path;
  }
  if (!listed) {
    urls.push_back(path);
  }
  const auto& fileSystem = *platform::Platform::current().fileSystem;
  PurgeOutcome outcome;
  for (const URL& url : urls) {
    QLog("Remove: %@", url.description());
    // Measured through the held folder right before it goes; an item inside a folder that went
    // before it is gone already, fails here and so is not counted twice.
    const auto removed = fileSystem.removeFound(url, platform::foundKind(url),
                                                removal == Removal::moveToTrash
                                                    ? platform::FoundRemoval::moveToTrash
                                                    : platform::FoundRemoval::deletePermanently);
    if (!removed) {
      QLog("Error delete file: %@", removed.error().message());
      continue;
    }
    outcome.freed += removed->bytes;
    if (removed->stays) {
      QLog("Error delete file: %@", removed->stays.message());
      continue;
    }
    outcome.bundleRemoved = outcome.bundleRemoved || url == path;
  }
  return outcome;
}

std::string Application::description() const {
  return "Name = " + debugText(name) + ", Size = " + std::to_string(size) +
         ", Files = " + std::to_string(urls.size());
}

} // namespace lmr
