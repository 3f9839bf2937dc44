#include "sanitizers/DuplicateSanitizer.h"

#include "foundation/QLog.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "sanitizers/DuplicateSanitizerSearch.h"

namespace lmr {

namespace {

std::string rootsText(const std::vector<URL>& roots) {
  std::string text = "[";
  for (const URL& root : roots) {
    text += (text.size() > 1 ? ", " : "") + root.absoluteString();
  }
  return text + "]";
}

} // namespace

DuplicateSanitizerWalk DuplicateSanitizer::walk() const {
  if (dirs.empty()) {
    return DuplicateSanitizerWalk({});
  }
  // The sub-group always stores its preferences first; without them the defaults apply.
  DuplicateSanitizerWalk walk(preferences ? preferences->excludeFromDuplicatesSearch
                                          : LMRPreferences::defaultDuplicatesExclusions(),
                              readFor);
  QLog("DuplicateSanitizer dirs: " + rootsText(dirs));
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  for (const URL& root : dirs) {
    if (fileSystem.exists(root)) {
      walk.walkRoot(root);
    }
  }
  return walk;
}

Findings<SizeDictionary> DuplicateSanitizer::scan() {
  const DuplicateSanitizerWalk found = walk();
  Findings<SizeDictionary> result{found.total(), {}};
  for (const DuplicateCandidate& candidate : found.candidates()) {
    result.found[candidate.path] = candidate.size;
  }
  return result;
}

Findings<DuplicateList> DuplicateSanitizer::dups(const WorkItemPointer& dispatchWorkItem) {
  const DuplicateSanitizerSearch search(
      [dispatchWorkItem] { return dispatchWorkItem && dispatchWorkItem->isCancelled(); }, readFor);
  return search.run(walk().candidates());
}

} // namespace lmr
