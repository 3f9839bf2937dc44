/*
 * Builds the leftovers list from a parsed property-list value, and loads it from the daemon's
 * bundle resources. load() finds the bundle and reads the resource through the protected read with
 * a size cap. It parses the bytes as a property list and hands the value to from(), logging the
 * reason and giving none at each step that fails. from() records every key in names but keeps as
 * entries only those whose value is a non-empty array of strings.
 */
#include "sanitizers/LeftoversList.h"

#include "foundation/QLog.h"
#include "platform/Bundle.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/PropertyList.h"

#include <algorithm>

namespace lmr {

std::optional<LeftoversList> LeftoversList::from(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) {
    return std::nullopt;
  }
  LeftoversList list;
  for (const auto& [name, value] : dictionary.items()) {
    // Inserted before the value is checked, so a name whose value is unusable is still known to be
    // listed.
    list.names.insert(name);
    if (!value.is_array() || value.empty() ||
        !std::all_of(value.begin(), value.end(),
                     [](const auto& each) { return each.is_string(); })) {
      continue;
    }
    Entry entry{name, {}};
    for (const auto& fragment : value) {
      // get_ref is valid here because all_of above has checked that every element is a string.
      if (!fragment.get_ref<const std::string&>().empty()) {
        entry.fragments.push_back(fragment.get<std::string>());
      }
    }
    // An array of only empty strings, such as ["", ""], leaves no fragments, so no entry is made,
    // though its name stays in names.
    if (!entry.fragments.empty()) {
      list.entries.push_back(std::move(entry));
    }
  }
  return list;
}

std::optional<LeftoversList> LeftoversList::load() {
  const auto& current = platform::Platform::current();
  const std::optional<URL> bundle = current.bundle->bundleURL();
  if (!bundle) {
    QLog("Leftovers list not read: the daemon has no bundle");
    return std::nullopt;
  }
  const URL url = URL::fileURL(bundle->path() + "/Contents/Resources/" + resourceName);
  const auto bytes =
      current.fileSystem->readProtectedFile(url, platform::PropertyList::maximumFileSize);
  if (!bytes) {
    QLog("Leftovers list %@ not read: %@", url.path(), bytes.error().message());
    return std::nullopt;
  }
  const auto value = current.propertyList->parse(*bytes);
  if (!value) {
    QLog("Leftovers list %@ not read: %@", url.path(), platform::describe(value.error()));
    return std::nullopt;
  }
  auto list = from(*value);
  if (!list) {
    QLog("Leftovers list %@ not read: it is no dictionary", url.path());
  }
  return list;
}

} // namespace lmr
