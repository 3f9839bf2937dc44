#pragma once

#include "sanitizers/LanguageSanitizer.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lmr {

// The "Applications localizations" cleaner: localisation folders in the application folders of
// the machine and of the user, except those inside applications that come with the operating
// system (SystemApplicationsBundles) or whose bundle identifier begins with "com.microsoft".
class AppsLangsSanitizer final : public LanguageSanitizer {
public:
  // `dirs`: the local-domain application folders, then the user's.
  explicit AppsLangsSanitizer(const std::string& userName);

  // The shared walk; an item counts only when no application bundle above it is to be left
  // alone (the first bundle from the root down whose identifier can be read decides).
  Findings<LanguageSet> langs(const WorkItemPointer& dispatchWorkItem,
                              const std::vector<std::string>& excludeLangs = {"en"}) override;

  // Bundle path -> identifier as read, of the bundles found to be left alone and of those open
  // to clean-up; each bundle's Info.plist is read at most once per cleaner.
  std::unordered_map<std::string, std::string> systemApplications;
  std::unordered_map<std::string, std::string> nonSystemApps;

private:
  std::optional<std::string> getApplicationBundleId(const URL& url) const;
  bool filterSystemApplication(const URL& url);
};

} // namespace lmr
