/*
 * Applies LanguageSanitizer's shared language walk to the application folders, skipping any item
 * that lies inside an application bundle judged to be left alone. The judgement walks the item's
 * path from the root down and reads the Info.plist of each bundle it meets. It keeps the verdict
 * per bundle path in systemApplications or nonSystemApps, so later items under the same bundle
 * need no further read.
 */
#include "sanitizers/AppsLangsSanitizer.h"

#include "sanitizers/ApplicationFolders.h"

#include "foundation/DirectoryManager.h"
#include "foundation/QLog.h"
#include "models/Application.h"
#include "platform/Platform.h"
#include "platform/PropertyList.h"
#include "platform/SearchPaths.h"
#include "sanitizers/SystemApplicationsBundles.h"

namespace lmr {

namespace {

constexpr std::string_view kMicrosoftPrefix = "com.microsoft";

} // namespace

AppsLangsSanitizer::AppsLangsSanitizer(const std::string& userName)
    : LanguageSanitizer(applicationFolders(userName)) {}

Findings<LanguageSet> AppsLangsSanitizer::langs(const WorkItemPointer& dispatchWorkItem,
                                                const std::vector<std::string>& excludeLangs) {
  return walkLanguages(dispatchWorkItem, excludeLangs,
                       [this](const URL& url) { return !filterSystemApplication(url); });
}

std::optional<std::string> AppsLangsSanitizer::getApplicationBundleId(const URL& url) const {
  const auto infoPlist = platform::Platform::current().propertyList->read(
      URL::fileURL(url.path() + std::string(Application::pathToInfoPlist)));
  // A file that cannot be opened gives no log line; any other read failure is logged, and both
  // lead to no identifier.
  if (!infoPlist && infoPlist.error() != platform::PropertyListError::cannotOpen) {
    QLog("Info.plist of %@ not read: %@", url.path(), platform::describe(infoPlist.error()));
  }
  if (!infoPlist || !infoPlist->is_object()) {
    return std::nullopt;
  }
  const auto found = infoPlist->find(Application::cfBundleIdentifier);
  if (found == infoPlist->end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

bool AppsLangsSanitizer::filterSystemApplication(const URL& url) {
  const std::string& path = url.path();
  std::size_t end = 0;
  // Starting each search at end + 1 skips a leading slash: for "/Applications/Foo.app/Contents"
  // the prefixes tried are "/Applications", then "/Applications/Foo.app", then
  // "/Applications/Foo.app/Contents".
  while (end < path.size()) {
    // The path of the components seen so far, ending with the component that ends at `end`.
    end = path.find('/', end + 1);
    if (end == std::string::npos) {
      end = path.size();
    }
    const std::string_view prefix = std::string_view(path).substr(0, end);
    if (!prefix.ends_with(appBundleExtension)) {
      continue;
    }
    const std::string bundle(prefix);
    if (systemApplications.contains(bundle)) {
      return true;
    }
    if (nonSystemApps.contains(bundle)) {
      return false;
    }
    const std::optional<std::string> identifier =
        getApplicationBundleId(URL::fileURL(bundle, true));
    // A bundle without a readable identifier decides nothing, so a bundle nested deeper in the
    // path may still decide.
    if (!identifier) {
      continue;
    }
    const std::string lowered = asciiLowercased(*identifier);
    // The identifier is compared lowercased but stored as it was read.
    if (isSystemApplicationBundle(lowered) || lowered.starts_with(kMicrosoftPrefix)) {
      systemApplications[bundle] = *identifier;
      return true;
    }
    nonSystemApps[bundle] = *identifier;
    return false;
  }
  return false;
}

} // namespace lmr
