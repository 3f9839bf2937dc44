/*
 * Builds the store's fixed schema once and answers lookups into it by name. makeDescriptions lists
 * every entity with its typed attributes and the name of its parent key, which is none for
 * top-level entities. allEntityDescriptions keeps that list in a function-local static.
 * entityDescription and EntityDescription::attribute search it linearly and return a pointer into
 * it, or null. Nothing changes the vector after it is built, so those pointers stay valid for the
 * rest of the program.
 */
#include "store/EntityDescription.h"

#include "store/EntityNames.h"

#include <algorithm>

namespace lmr::store {

namespace {

using T = AttributeType;

// Each entry is {entity name, attributes, parent key}. The names are constexpr string_views onto
// literals from EntityNames, and the attribute names are literals too, so none of the string_view
// fields can dangle.
std::vector<EntityDescription> makeDescriptions() {
  const EntityNames names;
  return {
      {names.scanGroup,
       {{"created", T::date},
        {"isPurge", T::boolean},
        {"name", T::string},
        {"size", T::integer64},
        {"userName", T::string}},
       "backgroundScan"},
      {names.scanSubGroup,
       {{"name", T::string}, {"path", T::string}, {"size", T::integer64}, {"userName", T::string}},
       "scanGroup"},
      {names.scanSection, {{"name", T::string}, {"size", T::integer64}}, "scanSubGroup"},
      {names.applicationsInstalled,
       {{"iconPath", T::string},
        {"lastOpen", T::date},
        {"name", T::string},
        {"path", T::string},
        {"size", T::integer64},
        {"timesLaunched", T::integer64}},
       "subGroupId"},
      {names.duplicates, {{"name", T::string}, {"size", T::integer64}}, "subGroupId"},
      {names.duplicatesDetails,
       {{"lastopen", T::date}, {"path", T::string}, {"size", T::integer64}},
       "parentInfo"},
      {names.file,
       {{"fileName", T::string},
        {"fileSize", T::integer64},
        {"fileType", T::string},
        {"lastOpen", T::date},
        {"path", T::string}},
       "subGroupId"},
      {names.language,
       {{"fullName", T::string}, {"name", T::string}, {"size", T::integer64}},
       "subgroup"},
      {names.languageURL, {{"path", T::string}}, "lang"},
      {names.backgroundScanResults, {{"created", T::date}}, std::nullopt},
      {names.cleanHistory, {{"lastCompleteCleanDate", T::date}}, std::nullopt},
      {names.preferences,
       {{"bigFilesLastOpenMoreThan", T::doubleValue},
        {"bigFilesMinSize", T::integer64},
        {"bigFilesSearchKinds", T::string},
        {"excludeFromDuplicatesSearch", T::string},
        {"includeInAssistantAndBackgroundScan", T::string},
        {"lastUpdateCheckTimestamp", T::doubleValue},
        {"minTrashSizeToClean", T::integer64},
        {"shouldDownloadUpdatesInBackground", T::boolean},
        {"shouldKeepAppIconInMenuBar", T::boolean},
        {"shouldMoveDeletedToTrash", T::boolean},
        {"shouldStartAppInStartup", T::boolean},
        {"startLMRNotificationCenterOnStart", T::boolean},
        {"updatesCheckFrequency", T::string}},
       std::nullopt},
      {names.reportedEvents,
       {{"action", T::string},
        {"category", T::string},
        {"created", T::date},
        {"name", T::string},
        {"value", T::string}},
       std::nullopt},
  };
}

} // namespace

// The search is linear and compares the exact text, so case matters: MODupsDetails has "lastopen",
// and "lastOpen" will not find it. The first match wins.
const Attribute* EntityDescription::attribute(std::string_view attributeName) const {
  const auto found = std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& each) {
    return each.name == attributeName;
  });
  // Gives null when no attribute has that name, and leaves it to the caller to reject the name.
  return found == attributes.end() ? nullptr : &*found;
}

const std::vector<EntityDescription>& allEntityDescriptions() {
  // Built on the first call only, with the initialisation of a function-local static that C++11
  // makes thread-safe. Every later call returns the same vector.
  static const std::vector<EntityDescription> descriptions = makeDescriptions();
  return descriptions;
}

const EntityDescription* entityDescription(std::string_view entityName) {
  const auto& descriptions = allEntityDescriptions();
  const auto found =
      std::find_if(descriptions.begin(), descriptions.end(),
                   [&](const EntityDescription& each) { return each.name == entityName; });
  // Gives null for an unknown name. fetch and deleteAll turn that into a fatal error.
  return found == descriptions.end() ? nullptr : &*found;
}

} // namespace lmr::store
