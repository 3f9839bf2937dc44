#pragma once

#include "foundation/ScanGroupName.h"
#include "models/Date.h"
#include "models/LMRPreferences.h"
#include "scan/ScanGroupError.h"
#include "scan/ScanSubGroup.h"
#include "store/MOScanGroup.h"
#include "store/ScanGroupRecord.h"
#include <expected>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// One request's or one background group's unit of work ("module" on the wire): its sub-groups,
// the user and folder they work for, and what they found or cleaned together. Shared by
// reference; used by one thread at a time.
//
// The roads through it:
//   scan request        make(parameters, ""), preferences, scan(item), store record(),
//                       asDictionary() for the reply;
//   purge request       make(module, userName), mergeStored(last stored scan) on the store's
//                       queue, preferences, purge(item), store record() as a purge run;
//   background scan     ScanGroup(name, user, {}), preferences (and path), scan(item), store;
//   background results  ScanGroup(stored scan row), mergeScanAndClean(ScanGroup(purge row))
//                       for each later purge run, asDictionary().
class ScanGroup {
public:
  // One group dictionary of a request: "moduleName" (required), "userName" (replaces `user`
  // when it is a string), "path" (made canonical), "excludeLanguages" (the language codes of
  // the locale identifiers) and "submodules" (sub-group dictionaries; the elements without
  // "submoduleName" are skipped). Other keys, and these with values of another type, are
  // ignored.
  // Fails with invalidParameter when `input` is no object; nameNotFound without "moduleName";
  // invalidName when that is no string or names no group; invalidParameter when the user is no
  // plain account name or the path cannot be used (it passes through a link that may not be
  // followed, or climbs out of a folder that does not exist); then with the error of the first
  // sub-group that cannot be built.
  static std::expected<std::shared_ptr<ScanGroup>, ScanGroupError> make(const nlohmann::json& input,
                                                                        const std::string& user);
  ScanGroup(ScanGroupName groupName, std::string userName,
            std::vector<std::shared_ptr<ScanSubGroup>> scanSubGroups);
  // Rebuilt from a stored row; a name that is no longer a group restores as "Threats". No
  // cleaner is built.
  explicit ScanGroup(const MOScanGroup& managedObject);
  ScanGroup(const ScanGroup&) = delete;
  ScanGroup& operator=(const ScanGroup&) = delete;

  // The reply form: exactly "moduleName", "moduleSize", "lastScanTimestamp" and "submodules".
  nlohmann::json asDictionary() const;
  // Scans the sub-groups in order (first adding the defaults of the name when there are none)
  // until the work item is cancelled; `size` becomes the sum of what they found and `created`
  // the time the scan ended, cancelled or not.
  void scan(const WorkItemPointer& dispatchWorkItem);
  // Whether a scan would have nothing to look at: each sub-group it scans (its defaults when it
  // lists none) searches the request's "path" alone, duplicates and big files, and there is no
  // path. Its 0 bytes then say nothing of the user's files.
  bool searchesNoPath() const;
  // Purges every sub-group (a memory group without any first gets one) and gives the bytes
  // cleaned, which also become `size`. The duplicates group hands whether Photos runs to its
  // first and last sub-groups, so that the Photos library repair stops and restarts it.
  std::uint64_t purge(const WorkItemPointer& dispatchWorkItem);
  // Before a purge: each sub-group takes the items the stored scan's sub-group of the same name
  // found (duplicate sets, big files, applications or languages, by the kind of its cleaner),
  // so that its cleaner can find what the request names. Nothing without a stored scan.
  void mergeStored(const std::optional<MOScanGroup>& stored);
  // For the background results: each sub-group drops what the purged group's sub-group of the
  // same name removed. The group's own size stays the scanned total.
  void mergeScanAndClean(const ScanGroup& purged);

  // What the store keeps of the group.
  ScanGroupRecord record() const;

  ScanGroupName name;
  std::uint64_t size = 0;
  std::vector<std::shared_ptr<ScanSubGroup>> subgroups;
  std::string user;
  Date created = Date::now();
  std::string path;
  std::optional<LMRPreferences> preferences;
  // The unprivileged user whose request the scan or purge is, when it is one (see
  // Sanitizer::readFor).
  std::optional<platform::FileReader> readFor;
  // What a scan holds and keeps at most of the files it finds, when it is an untrusted peer's
  // (see Sanitizer::scanBounds).
  std::optional<ScanBounds> scanBounds;
  // The uid of the user a purge acts for (see Sanitizer::purgeFor).
  std::optional<uid_t> purgeFor;
  // Whether a trusted peer asked for the purge (see Sanitizer::purgeTrusted).
  bool purgeTrusted = false;
  std::vector<std::string> excludeLanguages;
};

// The sub-groups a scan builds for a group that lists none, in order.
std::vector<IPCShared::ScanSubGroupName> defaultSubGroups(ScanGroupName name);

} // namespace lmr
