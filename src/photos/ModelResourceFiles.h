#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lmr::photos {

// The items below `folder`, files and folders alike, whose name is one of `uuids` (compared
// under canonical Unicode equivalence): each item once for every uuid that names it, in the
// order of the walk and then of `uuids`. Hidden items are left out, packages are not entered,
// links are never followed. Only a uuid that is a single path component names anything: an
// empty, missing or "/"-holding uuid matches nothing. A folder that cannot be read yields
// nothing.
std::vector<std::string> modelResourceFiles(const std::string& folder,
                                            const std::vector<std::optional<std::string>>& uuids);

} // namespace lmr::photos
