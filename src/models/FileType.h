#pragma once

#include "foundation/RawValue.h"

namespace lmr {

// The kind of a file. As a filter `all` stands for every kind; as the kind of one file it only
// occurs when the extension table lists the file's extension under "All files".
enum class FileType {
  all,
  tracks,
  movies,
  photos,
  documents,
  archives,
};

constexpr RawValueTable<FileType, 6> rawValueTable(FileType) {
  using T = FileType;
  return {{{T::all, "All files"},
           {T::tracks, "Tracks"},
           {T::movies, "Movies"},
           {T::photos, "Photos"},
           {T::documents, "Documents"},
           {T::archives, "Archives"}}};
}

} // namespace lmr
