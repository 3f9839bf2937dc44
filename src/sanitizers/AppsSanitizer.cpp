/*
 * Scans the application folders for installed applications and their leftovers, and uninstalls
 * chosen ones. apps builds an Application for each bundle in parallel and keeps in installedApps
 * those not shipped with the system. scanAppsFilesOnDisk then attributes leftover items to them by
 * name through LeftoversWalk and adds their sizes. purge later matches the keys of `what` against
 * the names in the found set, and removes only bundles that isOwnBundle places directly inside
 * this cleaner's folders.
 */
#include "sanitizers/AppsSanitizer.h"

#include "sanitizers/ApplicationFolders.h"

#include "foundation/DirectoryManager.h"
#include "foundation/QLog.h"
#include "models/StandardizedPath.h"
#include "models/WireValue.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/SearchPaths.h"
#include "platform/Unicode.h"
#include "sanitizers/LeftoversWalk.h"
#include "sanitizers/ParallelForEach.h"

#include <unordered_map>

namespace lmr {

namespace {

// The bundles directly inside the folder, hidden ones left out, in the order listed; none when
// the folder cannot be listed.
std::optional<std::vector<URL>> bundlesIn(const URL& folder) {
  const auto children = platform::Platform::current().fileSystem->listChildren(folder);
  if (!children) {
    return std::nullopt;
  }
  std::vector<URL> bundles;
  for (const platform::FolderChild& child : *children) {
    // Hidden entries are skipped even when named like a bundle; the directory flag from the
    // listing is carried into the URL.
    if (!child.name.starts_with('.') && child.name.ends_with(appBundleExtension)) {
      bundles.push_back(
          folder.appendingPathComponent(child.name, child.kind == platform::ItemKind::directory));
    }
  }
  return bundles;
}

} // namespace

AppsSanitizer::AppsSanitizer(std::string userName)
    : Sanitizer(applicationFolders(userName)), userName(std::move(userName)) {}

const std::optional<LeftoversList>& AppsSanitizer::knownAppDir() {
  // The outer optional records whether loading was tried and the inner one its outcome, so a
  // failed load is kept and not retried.
  if (!knownAppDir_) {
    knownAppDir_ = LeftoversList::load();
  }
  return *knownAppDir_;
}

Findings<ApplicationSet> AppsSanitizer::apps(const WorkItemPointer& dispatchWorkItem) {
  std::vector<URL> bundles;
  for (const URL& folder : dirs) {
    auto found = bundlesIn(folder);
    if (!found) {
      QLog("Error to read contents of dir, %@", folder.path());
      continue;
    }
    bundles.insert(bundles.end(), found->begin(), found->end());
  }
  // Each application reads its metadata and Info.plist, and sizes its bundle when the
  // metadata gives no size: independent work, done side by side.
  std::vector<std::shared_ptr<Application>> built(bundles.size());
  // Each call writes only its own slot of `built`, so the parallel calls share nothing that needs
  // a lock.
  parallelForEach(bundles.size(), [&](std::size_t index) {
    built[index] = std::make_shared<Application>(bundles[index]);
  });
  for (auto& application : built) {
    const std::string identifier = asciiLowercased(application->bundleId);
    QLog(identifier);
    if (!isSystemApplicationBundle(identifier)) {
      installedApps.insert(std::move(application));
    }
  }
  // With no installed applications the leftovers walk is not run, and the result is (0, nothing),
  // as on cancellation.
  if (installedApps.empty() || isCancelled(dispatchWorkItem)) {
    return {};
  }
  scanAppsFilesOnDisk();
  if (isCancelled(dispatchWorkItem)) {
    return {};
  }
  return {getAllAppsSize(), installedApps};
}

void AppsSanitizer::separateApps(const LeftoversList& list) {
  for (const auto& application : installedApps) {
    // Applications without a name are neither known nor unknown; they are skipped.
    if (application->name && !list.names.contains(*application->name)) {
      unknownAppList.push_back(*application->name);
    }
  }
}

void AppsSanitizer::scanAppsFilesOnDisk() {
  const std::vector<URL> leftovers = DirectoryManager::leftoversDirs(userName);
  if (installedApps.empty()) {
    return;
  }
  const auto& list = knownAppDir();
  if (!list) {
    // Without the list nothing is attributed: the name fallback is for the applications it
    // does not name.
    return;
  }
  separateApps(*list);
  const std::optional<URL> home = DirectoryManager::getUserHomeDir(userName);
  // Without a home folder the walk gets an empty home path.
  const LeftoversWalk walk(*list, home ? home->path() : std::string(), unknownAppList);
  // The first member with that name, in the set's order, takes what its name matched.
  std::unordered_map<std::string, std::shared_ptr<Application>> byName;
  for (const auto& application : installedApps) {
    if (application->name) {
      byName.try_emplace(*application->name, application);
    }
  }
  const auto isInstalled = [&byName](const std::string& name) { return byName.contains(name); };
  for (const URL& folder : leftovers) {
    for (LeftoverItem& item : walk.attribute(folder, isInstalled)) {
      // at requires every owner the walk reports to be a name isInstalled accepted, that is, a key
      // of byName; an owner not there would throw.
      Application& owner = *byName.at(item.owner);
      owner.urls.push_back(URL::fileURL(item.path, item.isDirectory));
      owner.size += item.size;
    }
  }
}

std::uint64_t AppsSanitizer::getAllAppsSize() const {
  std::uint64_t total = 0;
  for (const auto& application : installedApps) {
    total += application->size;
  }
  return total;
}

bool AppsSanitizer::isOwnBundle(const URL& bundle) const {
  const std::string standard = standardizedPath(bundle.path());
  const URL standardURL = URL::fileURL(standard, true);
  const std::string name = standardURL.lastPathComponent();
  // Hidden names and names without the bundle extension are refused before any folder is compared.
  if (name.starts_with('.') || !name.ends_with(appBundleExtension)) {
    return false;
  }
  // For "/Applications/Sub/Foo.app" the parent is "/Applications/Sub", which matches only if that
  // exact folder is in dirs; a bundle nested deeper does not count.
  const URL parent = standardURL.deletingLastPathComponent();
  for (const URL& folder : dirs) {
    if (URL::fileURL(standardizedPath(folder.path()), true) == parent) {
      return true;
    }
  }
  return false;
}

PurgeResult AppsSanitizer::purge(const SizeDictionary& what, const Found& found,
                                 const WorkItemPointer& /*dispatchWorkItem*/) {
  if (!preferences) {
    return {};
  }
  const Removal removal = removalFor(preferences->shouldMoveDeletedToTrash);
  QLog("Applications to purge: " + describe(what));
  const auto* existing = std::get_if<ApplicationSet>(&found);
  if (existing == nullptr) {
    return {};
  }
  QLog("existing applications: " + std::to_string(existing->size()));
  PurgeResult result;
  for (const auto& [key, bytes] : what) {
    QLog("--> uninstall " + key);
    bool matched = false;
    // Every application whose name canonically equals the key is considered, so one key can
    // uninstall several bundles.
    for (const auto& application : *existing) {
      if (!application || !application->name ||
          !unicode::canonicallyEqual(wire::nameText(*application->name), key)) {
        continue;
      }
      matched = true;
      if (!isOwnBundle(application->path)) {
        QLog("Not an application of this cleaner, left alone: %@",
             quotedDebugString(application->path.path()));
        continue;
      }
      const Application::PurgeOutcome outcome = application->purge(removal);
      // Freed bytes are added even when the bundle itself stayed, but only removed bundles are
      // reported as purged.
      result.freed += outcome.freed;
      if (outcome.bundleRemoved) {
        result.purged.emplace_back(application);
      }
    }
    // matched is set before the ownership check, so an application that is left alone is not also
    // logged as not found.
    if (!matched) {
      QLog("Application %@ not found", key);
    }
  }
  return result;
}

} // namespace lmr
