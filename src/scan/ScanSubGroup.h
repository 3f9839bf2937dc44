#pragma once

#include "foundation/ScanSubGroupName.h"
#include "models/LMRPreferences.h"
#include "sanitizers/Sanitizer.h"
#include "sanitizers/SanitizerResults.h"
#include "sanitizers/SizeDictionary.h"
#include "scan/SanitizerBinding.h"
#include "scan/ScanGroupError.h"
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

// One sub-group of a scan group ("submodule" on the wire): a named kind of clutter bound to the
// cleaner that finds and removes it, with what that cleaner found or removed. Shared by
// reference; used by one thread at a time (a request's work item, the background scan, or the
// store queue).
//
// The cleaner is bound once, when the sub-group is made (from the binding table for its name,
// user and path), and built the first time a scan or purge needs it. Scans, purges, replies and
// merges act by the kind of the bound cleaner; a sub-group without one scans and purges to its
// current size and replies without sections.
class ScanSubGroup {
public:
  using Name = IPCShared::ScanSubGroupName;

  // From one element of a request's "submodules": its "submoduleName" and its "sections" (an
  // array of keys, or an object of key -> bytes where a value that is no unsigned 64-bit whole
  // number counts 0), which fill both `found` and `toPurge`. Fails with invalidParameter when
  // `input` is no object or `user` is no plain account name, nameNotFound without
  // "submoduleName", invalidName when that is no string or names no sub-group.
  static std::expected<std::shared_ptr<ScanSubGroup>, ScanGroupError>
  make(const nlohmann::json& input, const std::string& user, const std::string& path);
  // An empty sub-group of that name, bound by the table.
  ScanSubGroup(Name subgroupName, std::string user, std::string path);
  // An empty sub-group bound to the given cleaner instead of the table's; none binds nothing.
  ScanSubGroup(Name subgroupName, std::string user, std::string path,
               std::optional<SanitizerBinding> binding);
  // Rebuilt from a stored row, without building its cleaner. A row whose name is missing or
  // unknown gives an empty "Temporary files" sub-group without cleaner.
  explicit ScanSubGroup(const MOScanSubGroup& managedObject);
  ScanSubGroup(const ScanSubGroup&) = delete;
  ScanSubGroup& operator=(const ScanSubGroup&) = delete;

  // The reply form: exactly "submoduleName", "submoduleSize" and "sections".
  nlohmann::json asDictionary() const;
  // Runs the cleaner's search of its kind with the preferences, keeps what it found in the
  // field of its kind and takes its total as `size`; gives `size`.
  std::uint64_t scan(const WorkItemPointer& dispatchWorkItem,
                     const std::vector<std::string>& excludeLangs = {"en"});
  // Hands the flags and the preferences to the cleaner and purges what `toPurge` names from the
  // field of its kind; that field then holds what was removed (the folder kind: bytes freed
  // per folder emptied; `found` of every other kind is left empty) and `size` the bytes freed
  // (the memory kind: the free memory afterwards).
  std::uint64_t purge(const WorkItemPointer& dispatchWorkItem);

  // What a later purge removed, taken out of what a scan found: each keeps the elements of its
  // own field that the argument does not match (sections by key, languages by code,
  // applications by name with two unnamed ones matching, duplicate sets by name, big files by
  // standardized path; names compared under canonical equivalence), and sets `size` to the sum
  // over what it kept.
  void xorSections(const SizeDictionary& sections);
  void xorLanguages(const LanguageSet& languages);
  void xorApplications(const ApplicationSet& applications);
  void xorDuplicates(const DuplicateList& duplicates);
  void minusBigFiles(const FileList& bigFiles);

  // What the store keeps of the sub-group.
  ScanSubGroupRecord record() const;

  // Whether a cleaner is bound, and its kind.
  bool hasSanitizer() const { return binding_.has_value(); }
  std::optional<SanitizerKind> sanitizerKind() const;
  // The bound cleaner, built on the first call; none when none is bound or it could not be made.
  std::shared_ptr<Sanitizer> sanitizer();

  // "<ScanSubGroup: Trash Bin, 42 bytes>", for log lines.
  std::string description() const;

  bool requireAdditionActionOnCleaningStart = false;
  bool requireAdditionActionOnCleaningFinish = false;
  Name name;
  std::uint64_t size = 0;
  std::string userName;
  SizeDictionary found;
  std::string path;
  DuplicateList foundDups;
  ApplicationSet foundApps;
  FileList foundBigFiles;
  LanguageSet foundLangs;
  SizeDictionary toPurge;
  std::optional<LMRPreferences> preferences;
  // Handed to the cleaner before a scan or a purge (see Sanitizer::readFor).
  std::optional<platform::FileReader> readFor;
  // Handed to the cleaner before a scan (see Sanitizer::scanBounds).
  std::optional<ScanBounds> scanBounds;
  // Handed to the cleaner before a purge (see Sanitizer::purgeFor).
  std::optional<uid_t> purgeFor;
  // Handed to the cleaner before a purge (see Sanitizer::purgeTrusted).
  bool purgeTrusted = false;

private:
  // Binds the table's cleaner for `name`, `userName` and `path`.
  void set_sanitizer();
  void bind(std::optional<SanitizerBinding> binding);

  std::optional<SanitizerBinding> binding_;
  std::shared_ptr<Sanitizer> sanitizer_;
  bool built_ = false;
};

// The case name of a sub-group name ("trashBin"), as some log lines write it.
std::string_view caseName(IPCShared::ScanSubGroupName name);

} // namespace lmr
