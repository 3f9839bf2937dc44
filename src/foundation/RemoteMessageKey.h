#pragma once

#include <string_view>

// The protocol's dictionary keys, grouped by message. Every key string equals its name; groups
// share some strings ("moduleName", "modules", ...), so a writer and a reader may take a key
// from different groups.
namespace lmr::RemoteMessageKey {

#define LMR_KEY(name) inline constexpr std::string_view name = #name

LMR_KEY(method);
LMR_KEY(parameters);
LMR_KEY(status);

namespace Scan {
LMR_KEY(userName);
LMR_KEY(path);
LMR_KEY(excludeLanguages);
} // namespace Scan

namespace ScanResults {
LMR_KEY(moduleName);
LMR_KEY(moduleSize);
LMR_KEY(submodules);
LMR_KEY(submoduleName);
LMR_KEY(submoduleSize);
LMR_KEY(sections);
LMR_KEY(sectionName);
LMR_KEY(sectionSize);
LMR_KEY(duplicates);
namespace Application {
LMR_KEY(timesLaunched);
LMR_KEY(lastLaunchTimeStamp);
LMR_KEY(iconPath);
} // namespace Application
namespace Duplicates {
LMR_KEY(filePath);
LMR_KEY(fileSize);
LMR_KEY(lastOpen);
} // namespace Duplicates
namespace BigFiles {
LMR_KEY(filePath);
LMR_KEY(lastOpen);
} // namespace BigFiles
} // namespace ScanResults

namespace Purge {
LMR_KEY(userName);
LMR_KEY(modules);
LMR_KEY(isCompletePurge);
LMR_KEY(moduleName);
LMR_KEY(submoduleName);
LMR_KEY(sections);
} // namespace Purge

namespace PurgeResults {
LMR_KEY(modules);
LMR_KEY(moduleName);
LMR_KEY(lastCleanedBytes);
LMR_KEY(totalCleanedBytes);
LMR_KEY(lastCompleteCleanTimestamp);
LMR_KEY(isCompleteClean);
} // namespace PurgeResults

namespace Preferences {
LMR_KEY(updatesCheckFrequency);
LMR_KEY(shouldDownloadUpdatesInBackground);
LMR_KEY(lastUpdateCheckTimestamp);
LMR_KEY(shouldMoveDeletedToTrash);
LMR_KEY(minTrashSizeToClean);
LMR_KEY(shouldKeepAppIconInMenuBar);
LMR_KEY(shouldStartAppInStartup);
LMR_KEY(includeInAssistantAndBackgroundScan);
LMR_KEY(excludeFromDuplicatesSearch);
LMR_KEY(startLMRNotificationCenterOnStart);
LMR_KEY(bigFilesMinSize);
LMR_KEY(bigFilesSearchKind);
LMR_KEY(bigFilesLastOpenMoreThan);
} // namespace Preferences

namespace BackgroundScanResults {
LMR_KEY(modules);
LMR_KEY(moduleName);
LMR_KEY(moduleSize);
LMR_KEY(submodules);
LMR_KEY(lastScanTimestamp);
} // namespace BackgroundScanResults

namespace CleanHistory {
LMR_KEY(modules);
LMR_KEY(moduleName);
LMR_KEY(lastCleanedBytes);
LMR_KEY(totalCleanedBytes);
LMR_KEY(lastCleanedTimestamp);
LMR_KEY(lastCompleteCleanTimestamp);
} // namespace CleanHistory

namespace Event {
LMR_KEY(category);
LMR_KEY(action);
LMR_KEY(name);
LMR_KEY(value);
} // namespace Event

#undef LMR_KEY

} // namespace lmr::RemoteMessageKey
