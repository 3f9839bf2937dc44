#pragma once

#include "sanitizers/LeftoversList.h"
#include "sanitizers/Sanitizer.h"
#include "sanitizers/SystemApplicationsBundles.h"

#include <optional>
#include <string>
#include <vector>

namespace lmr {

// The "Applications" cleaner. Its scan lists the application bundles ("X.app") directly inside
// the application folders of the machine and of the user, drops the applications that come
// with the operating system (SystemApplicationsBundles), attributes the items of the fourteen
// Library folders to the others (LeftoversWalk, with the leftovers list) and reports them with
// their sizes. Its purge uninstalls the applications chosen by name, to the Trash or for good
// as `shouldMoveDeletedToTrash` says.
//
// Safety: a purge touches only bundles that lie directly inside an application folder of this
// cleaner's user; any other member of `found` is logged and left alone. It counts only the
// bytes that went and hands back only applications whose bundle went. Removal goes through the
// file system's safe removal, which never follows a link.
class AppsSanitizer final : public Sanitizer {
public:
  using Sanitizer::purge;

  // `dirs`: the local-domain application folders, then the user's.
  explicit AppsSanitizer(std::string userName);

  // The installed applications with their leftovers, and the bytes of all of them. Cancelled
  // between its steps, it gives (0, nothing).
  Findings<ApplicationSet> apps(const WorkItemPointer& dispatchWorkItem) override;
  // Uninstalls every application of `found` (an ApplicationSet) whose name is a key of `what`.
  // Without preferences, or with `found` of another kind: (0, nothing).
  PurgeResult purge(const SizeDictionary& what, const Found& found,
                    const WorkItemPointer& dispatchWorkItem) override;

  // The leftovers list, read on the first call (LeftoversList::load); the outcome stays.
  const std::optional<LeftoversList>& knownAppDir();

  std::string userName;
  ApplicationSet installedApps;
  // Names of installed applications without an entry in the leftovers list.
  std::vector<std::string> unknownAppList;

private:
  void separateApps(const LeftoversList& list);
  void scanAppsFilesOnDisk();
  std::uint64_t getAllAppsSize() const;
  // Whether `bundle` lies directly inside one of `dirs` and is named like a bundle.
  bool isOwnBundle(const URL& bundle) const;

  std::optional<std::optional<LeftoversList>> knownAppDir_;
};

} // namespace lmr
