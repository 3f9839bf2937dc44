#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lmr {

// The leftovers list "leftoversApps.plist" of the daemon's bundle resources: application
// display name -> path fragments, each fragment a case-sensitive piece of the paths of the
// files that application leaves in the Library folders, "~" standing for the user's home.
struct LeftoversList {
  static constexpr const char* resourceName = "leftoversApps.plist";

  struct Entry {
    std::string name;
    std::vector<std::string> fragments; // in list order, none empty
  };
  // The entries whose value is a non-empty array of strings, in the dictionary's order.
  std::vector<Entry> entries;
  // Every name of the list, the ignored entries' included.
  std::set<std::string> names;

  // From the property-list value; none when it is no dictionary. An entry whose value is no
  // array of strings, or is empty, is ignored, and so is an empty fragment (it would match
  // every path).
  static std::optional<LeftoversList> from(const nlohmann::json& dictionary);
  // Read from the main bundle, "<bundle>/Contents/Resources/leftoversApps.plist". The list
  // decides what a root daemon deletes, so it is read only when nobody but root and the
  // daemon's user can have written it (FileSystem::readProtectedFile); otherwise, and when it
  // is missing or no dictionary, the reason is logged and there is none.
  static std::optional<LeftoversList> load();
};

} // namespace lmr
