#pragma once

#include "models/Removal.h"
#include "platform/FileSystem.h"
#include "platform/FoundFile.h"
#include "platform/URL.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace lmr {

// The file a purge key names: a file URL string, or a plain absolute path as scan replies list
// found files; none for anything else.
std::optional<URL> purgeKeyURL(const std::string& key);

// Removes one file a search found, as a purge of found files does: the folder that holds it is
// reached by safe resolution and held, the file must still be a regular file there (a link, a
// folder or anything else put in its place stays), and it is deleted or moved to the Trash
// relative to that folder, never through a link. Gives its size as that examination saw it, or
// why it could not go. For an unprivileged user (`reachFor`) it goes only when that user could
// unlink it itself, below its own home, and a move to the Trash goes into that user's own
// Trash (see FileSystem::removeFound). With `content`, the file goes only when it has the size
// the check gives and its content, read through the file examined, passes that check.
std::expected<std::uint64_t, std::string>
removeFoundFile(const URL& file, Removal removal,
                const std::optional<platform::FileReader>& reachFor = std::nullopt,
                const platform::FoundContentCheck& content = {});

} // namespace lmr
