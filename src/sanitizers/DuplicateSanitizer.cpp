/*
 * Runs the duplicate search over the cleaner's folders. walk gathers candidate files from every
 * existing root, using the exclusions from preferences. scan reports those candidates by path and
 * size, while dups hands them to DuplicateSanitizerSearch for comparison. With scanBounds, the
 * walk's collected files draw on the shared pool, and what is left out is logged.
 */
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
    // A separator is added once text holds more than the opening bracket, that is, after the first
    // root.
    text += (text.size() > 1 ? ", " : "") + root.absoluteString();
  }
  return text + "]";
}

} // namespace

DuplicateSanitizerWalk DuplicateSanitizer::walk(ScanAllowance* collected) const {
  // No folders gives an empty walk, built without reading preferences.
  if (dirs.empty()) {
    return DuplicateSanitizerWalk({});
  }
  // The sub-group always stores its preferences first; without them the defaults apply.
  DuplicateSanitizerWalk walk(preferences ? preferences->excludeFromDuplicatesSearch
                                          : LMRPreferences::defaultDuplicatesExclusions(),
                              readFor, collected);
  QLog("DuplicateSanitizer dirs: " + rootsText(dirs));
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  for (const URL& root : dirs) {
    // A root that does not exist is skipped without a log line.
    if (fileSystem.exists(root)) {
      walk.walkRoot(root);
    }
  }
  return walk;
}

void DuplicateSanitizer::logLeftOut(const ScanAllowance& collected,
                                    const ScanAllowance* kept) const {
  lmr::logLeftOut("Duplicates search" + (readFor ? " for uid " + std::to_string(readFor->uid) : ""),
                  *scanBounds, collected, kept);
}

Findings<SizeDictionary> DuplicateSanitizer::scan() {
  std::optional<ScanAllowance> collected;
  if (scanBounds) {
    // What it collects is its result: all it took of the pool stays taken.
    collected.emplace(scanBounds->collected, scanBounds->pool.get());
  }
  const DuplicateSanitizerWalk found = walk(collected ? &*collected : nullptr);
  Findings<SizeDictionary> result{found.total(), {}};
  for (const DuplicateCandidate& candidate : found.candidates()) {
    result.found[candidate.path] = candidate.size;
  }
  if (collected) {
    logLeftOut(*collected, nullptr);
  }
  return result;
}

Findings<DuplicateList> DuplicateSanitizer::dups(const WorkItemPointer& dispatchWorkItem) {
  std::optional<ScanAllowance> collected;
  std::optional<ScanAllowance> kept;
  if (scanBounds) {
    collected.emplace(scanBounds->collected, scanBounds->pool.get());
    // Unlike collected, kept is given no pool.
    kept.emplace(scanBounds->kept);
  }
  const DuplicateSanitizerSearch search(
      [dispatchWorkItem] { return dispatchWorkItem && dispatchWorkItem->isCancelled(); }, readFor,
      kept ? &*kept : nullptr);
  Findings<DuplicateList> found = search.run(walk(collected ? &*collected : nullptr).candidates());
  // The walk's files are gone; its result holds what it kept, which came from what it collected.
  if (scanBounds && scanBounds->pool) {
    // All of collected's share of the pool, except what kept still holds, returns to the pool.
    scanBounds->pool->giveBackAllBut(*collected, *kept);
  }
  // A cancelled search logs nothing about what was left out.
  if (collected && !(dispatchWorkItem && dispatchWorkItem->isCancelled())) {
    logLeftOut(*collected, &*kept);
  }
  return found;
}

} // namespace lmr
