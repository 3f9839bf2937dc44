/*
 * Finds the items below a folder whose names match the given uuids. Each usable uuid becomes a
 * canonical Unicode key kept at its uuid's position. One walk of the folder then compares each
 * entry's canonical name against every key, so an entry that matches several keys is collected
 * several times.
 */
#include "photos/ModelResourceFiles.h"

#include "photos/LibraryPaths.h"
#include "platform/DirectoryWalk.h"
#include "platform/ItemKind.h"
#include "platform/Platform.h"
#include "platform/TypeIdentifiers.h"
#include "platform/Unicode.h"

namespace lmr::photos {

std::vector<std::string> modelResourceFiles(const std::string& folder,
                                            const std::vector<std::optional<std::string>>& uuids) {
  std::vector<std::optional<std::string>> keys;
  keys.reserve(uuids.size());
  bool anyKey = false;
  for (const std::optional<std::string>& uuid : uuids) {
    if (uuid && isSinglePathComponent(*uuid)) {
      keys.emplace_back(unicode::canonicalKey(*uuid));
      anyKey = true;
    } else {
      keys.emplace_back(std::nullopt);
    }
  }
  std::vector<std::string> found;
  // With no usable key, the folder is not walked at all.
  if (!anyKey) {
    return found;
  }
  const platform::TypeIdentifiers& types = *platform::Platform::current().typeIdentifiers;
  platform::walk(folder, [&](const platform::WalkEntry& entry) {
    // A hidden entry and everything below it is never compared.
    if (entry.name.starts_with('.')) {
      return platform::WalkControl::skipDescendants;
    }
    const std::string name = unicode::canonicalKey(entry.name);
    for (const std::optional<std::string>& key : keys) {
      if (key && *key == name) {
        found.emplace_back(entry.path);
      }
    }
    // A package folder is still compared above, but nothing inside it is.
    if (entry.isDirectory &&
        types.conformsTo(types.typeIdentifier(entry.name, platform::ItemKind::directory),
                         platform::uti::package)) {
      return platform::WalkControl::skipDescendants;
    }
    return platform::WalkControl::proceed;
  });
  return found;
}

} // namespace lmr::photos
