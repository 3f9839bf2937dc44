#pragma once

#include "sanitizers/Sanitizer.h"
#include "scan/SanitizerBinding.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmr::test {

// A cleaner of any kind whose answers the test sets, and which records how it was called:
// the operation names in call order, the preferences, flags, excluded languages and `what` it
// was handed, and the kind of `found` a purge received. It stands in for the cleaners this
// build does not have (languages, applications, big files) as much as for the others.
class FakeSanitizer final : public Sanitizer {
public:
  FakeSanitizer() : Sanitizer({}) {}

  // The binding of a sub-group to this cleaner as a cleaner of `kind`.
  static SanitizerBinding bind(const std::shared_ptr<FakeSanitizer>& fake, SanitizerKind kind) {
    return {kind, [fake] { return fake; }};
  }

  Findings<SizeDictionary> scan() override {
    record("scan");
    return scanResult;
  }
  using Sanitizer::purge;
  std::uint64_t purge() override {
    record("purge()");
    return memoryPurgeResult;
  }
  PurgeResult purge(const SizeDictionary& what, const Found& found,
                    const WorkItemPointer& /*dispatchWorkItem*/) override {
    record("purge(what:found:)");
    purgedWhat = what;
    foundKind = found.index();
    foundSize = std::visit([](const auto& items) { return items.size(); }, found);
    return purgeResult;
  }
  Findings<DuplicateList> dups(const WorkItemPointer& /*dispatchWorkItem*/) override {
    record("dups");
    return dupsResult;
  }
  Findings<ApplicationSet> apps(const WorkItemPointer& /*dispatchWorkItem*/) override {
    record("apps");
    return appsResult;
  }
  Findings<LanguageSet> langs(const WorkItemPointer& /*dispatchWorkItem*/,
                              const std::vector<std::string>& excludeLangs) override {
    record("langs");
    excludedLanguages = excludeLangs;
    return langsResult;
  }
  Findings<FileList> bigFiles(const WorkItemPointer& /*dispatchWorkItem*/) override {
    record("bigFiles");
    return bigFilesResult;
  }

  Findings<SizeDictionary> scanResult;
  Findings<DuplicateList> dupsResult;
  Findings<ApplicationSet> appsResult;
  Findings<LanguageSet> langsResult;
  Findings<FileList> bigFilesResult;
  std::uint64_t memoryPurgeResult = 0;
  PurgeResult purgeResult;

  // Runs at every call, after it is recorded.
  std::function<void()> onCall;

  std::vector<std::string> calls;
  std::optional<LMRPreferences> preferencesSeen;
  bool startFlagSeen = false;
  bool finishFlagSeen = false;
  std::vector<std::string> excludedLanguages;
  SizeDictionary purgedWhat;
  std::optional<std::size_t> foundKind;
  std::size_t foundSize = 0;

private:
  void record(std::string call) {
    calls.push_back(std::move(call));
    preferencesSeen = preferences;
    startFlagSeen = requireAdditionActionOnCleaningStart;
    finishFlagSeen = requireAdditionActionOnCleaningFinish;
    if (onCall) {
      onCall();
    }
  }
};

} // namespace lmr::test
