#pragma once

#include "models/ModelFile.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace lmr {

// The SHA-256 digests that decide which of the models are duplicates. `sameSizeGroups` lists
// groups of positions in `models`, each of at least two models of one size. The result has one
// element per model: the digest of its whole content, read once and streamed, several files at
// a time; none for a model outside the groups, for one whose content cannot be read (not a
// regular file, no access, a read error), and for one that no other model of its group can
// equal because their first or last 4 KiB differ (only those are read of it).
//
// Each file is read only when it is the file the walk met at its path (`foundAs`), and, with
// `reader`, only when that user may read it. Files of one folder are read in runs, a run on one
// thread, which reaches the folder by safe resolution once for the whole run.
//
// `isCancelled` is asked before each file is sampled or digested and between the blocks of a
// digest, from several threads at once; once it answers true no more is read, the files being
// read stop within a block, and the result is none.
std::optional<std::vector<std::optional<Sha256Digest>>>
contentDigests(const std::vector<std::shared_ptr<ModelFile>>& models,
               const std::vector<std::vector<std::size_t>>& sameSizeGroups,
               const std::optional<platform::FileReader>& reader,
               const platform::Digest::CancellationCheck& isCancelled);

} // namespace lmr
