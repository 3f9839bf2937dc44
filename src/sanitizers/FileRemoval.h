#pragma once

#include "models/Removal.h"
#include "platform/URL.h"

#include <optional>
#include <string>

namespace lmr {

// The file a purge key names: a file URL string, or a plain absolute path as scan replies list
// found files; none for anything else.
std::optional<URL> purgeKeyURL(const std::string& key);

// Removes one file a search found, as a purge of found files does: it must still be a regular
// file (a link, a folder or anything else put in its place stays), the folder that holds it is
// reached by safe resolution, and the file is deleted or moved to the Trash relative to that
// folder, never through a link. Gives why it could not, or none when it is gone.
std::optional<std::string> removeFoundFile(const URL& file, Removal removal);

} // namespace lmr
