#pragma once

#include "dispatch/WorkItem.h"
#include "models/LMRPreferences.h"
#include "platform/FoundFile.h"
#include "platform/URL.h"
#include "sanitizers/SanitizerResults.h"
#include "sanitizers/ScanBounds.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

// The request's cancellable work item, as the scan and purge sub-groups hold it. Null stands for
// a work item that is never cancelled.
using WorkItemPointer = std::shared_ptr<dispatch::WorkItem>;

// Whether the scan's work item, when there is one, was cancelled.
inline bool isCancelled(const WorkItemPointer& workItem) {
  return workItem && workItem->isCancelled();
}

// The base of every cleaner, and itself the folder cleaner: it measures everything below its
// root folders (`dirs`), one figure per folder, and empties the folders a client chooses (their
// direct children go, the folders stay).
//
// How the scan sub-groups drive a cleaner (the contract every subclass keeps):
//   Scan: the sub-group stores its preferences into `preferences`, then calls exactly one
//   operation, chosen by the cleaner's class: dups (duplicates), bigFiles (big files, an
//   operation of that class), apps (applications), langs with the request's excluded languages
//   (the two localisation cleaners), scan() for every other class. It keeps `found` of the
//   result (see SanitizerResults.h) and takes `total` as its size.
//   Purge: the sub-group stores its two flags and its preferences, then calls purge() for the
//   memory cleaner (the result is its size) and purge(what, found, dispatchWorkItem) for every
//   other class, with `what` = the entries the client chose and `found` = its kept scan result;
//   `freed` becomes its size, and when PurgeResult::freedPerFolder() gives a dictionary, that
//   dictionary becomes its `found`.
//
// A cleaner runs on the queue of the work item that calls it, one work item at a time, keeps
// nothing between calls beyond its fields, and never throws: every failure is logged and ends
// in a smaller figure. Subclasses that replace one `purge` overload write
// `using Sanitizer::purge;` so that the others stay visible.
//
// Safety: a purge empties only folders of `dirs`. Each key of `what` (and of `details`) is made
// canonical and compared with the canonical forms of `dirs`; a key that names anything else is
// logged, left alone and counts 0. Folders are reached by the file system's safe resolution and
// emptied fd-relative: a child that is a link goes as the link, nothing below is followed, and
// a child on another file system stays.
class Sanitizer {
public:
  explicit Sanitizer(std::vector<URL> dirs);
  virtual ~Sanitizer() = default;
  Sanitizer(const Sanitizer&) = delete;
  Sanitizer& operator=(const Sanitizer&) = delete;

  // 1. The deep logical size of every existing folder of `dirs`, in order: the total, and
  // folder path -> bytes for each folder whose sum is not 0 (a folder listed twice counts twice
  // in the total and keeps its second measurement). Each folder is reached as a purge reaches
  // it (safe resolution), so a folder behind another user's link is not measured. Entries
  // whose size cannot be read are logged and left out.
  virtual Findings<SizeDictionary> scan();
  // 2. Nothing to purge without a choice: 0.
  virtual std::uint64_t purge();
  // 3. Removes the direct children of `url` permanently and gives the bytes they took (a child
  // folder counts its deep size). Sockets, FIFOs and device nodes stay, at any depth, and so do
  // the folders that hold them: they belong to running programs and take no bytes. A child that
  // cannot be measured or removed is logged and skipped. Called only inside the family, on
  // folders already checked against `dirs`.
  virtual std::uint64_t purge(const URL& url);
  // 4. purge(url) of every key that names a folder of `dirs`, summed.
  virtual std::uint64_t purge(const SizeDictionary& details);
  // 5. Empties every folder of `dirs` that a key of `what` names (the values are not used) and
  // gives the bytes freed with exactly one dictionary: folder path (as a scan keys it) -> bytes
  // freed, for each folder emptied; keys that name no folder of this cleaner are left out, so
  // the dictionary never holds more than `dirs`, whatever the request named. With `found` of
  // another kind than a SizeDictionary nothing is removed: (0, one empty dictionary). `found`
  // is only logged. The work item is not consulted.
  virtual PurgeResult purge(const SizeDictionary& what, const Found& found,
                            const WorkItemPointer& dispatchWorkItem);
  // 6-8. What the other cleaners find; nothing here, whatever the arguments.
  virtual Findings<DuplicateList> dups(const WorkItemPointer& dispatchWorkItem);
  virtual Findings<ApplicationSet> apps(const WorkItemPointer& dispatchWorkItem);
  // Overrides repeat the default of `excludeLangs`.
  virtual Findings<LanguageSet> langs(const WorkItemPointer& dispatchWorkItem,
                                      const std::vector<std::string>& excludeLangs = {"en"});
  // 9. What the big-files cleaner finds; nothing here. The sub-groups hold every cleaner as a
  // Sanitizer, so the big-files search is reached through this hook, which only that cleaner
  // overrides.
  virtual Findings<FileList> bigFiles(const WorkItemPointer& /*dispatchWorkItem*/) { return {}; }

  // The class name and the address, for log lines: "<lmr::UserCacheSanitizer: 0x...>".
  std::string description() const;

  // The root folders; set when built.
  std::vector<URL> dirs;
  // Stored by the sub-group before a purge; read only by the duplicates cleaner.
  bool requireAdditionActionOnCleaningStart = false;
  bool requireAdditionActionOnCleaningFinish = false;
  // Stored by the sub-group before every scan and purge; the base never reads it.
  std::optional<LMRPreferences> preferences;
  // Stored by the sub-group before every scan and purge: the unprivileged user whose request
  // it is, when it is one. The duplicates and big-files cleaners then list, size, read and
  // remove only what that user could itself, below its own home, whatever `found` holds (and
  // the duplicates cleaner tells only that user's own agent of it); the folder cleaners do not
  // read it.
  std::optional<platform::FileReader> readFor;
  // Stored by the sub-group before every scan: what the duplicates and big-files cleaners hold
  // and keep at most of what they find, when the scan is an untrusted peer's; none: everything.
  std::optional<ScanBounds> scanBounds;
  // Stored by the sub-group before a purge: the uid of the user the purge acts for (an untrusted
  // peer itself). Read only by the duplicates cleaner, which repairs only that user's Photos
  // libraries (unless `purgeTrusted`); without it, none.
  std::optional<uid_t> purgeFor;
  // Stored by the sub-group before a purge: whether a trusted peer asked for it. The duplicates
  // cleaner then repairs each Photos library for the library's own owner, whoever that is.
  bool purgeTrusted = false;
};

} // namespace lmr
