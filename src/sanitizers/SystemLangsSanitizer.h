#pragma once

#include "sanitizers/LanguageSanitizer.h"

#include <string>
#include <vector>

namespace lmr {

// The "MacOS localizations" cleaner: localisation folders of the machine's Library folders, the
// system's and the user's, restricted to those the daemon is able to delete.
class SystemLangsSanitizer final : public LanguageSanitizer {
public:
  // `dirs`: the local-domain library folders, the system-domain ones, then the user's.
  explicit SystemLangsSanitizer(std::string userName);

  // The shared walk; an item counts only when the file system reports it deletable.
  Findings<LanguageSet> langs(const WorkItemPointer& dispatchWorkItem,
                              const std::vector<std::string>& excludeLangs = {"en"}) override;

  std::string userName;
};

} // namespace lmr
