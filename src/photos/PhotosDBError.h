#pragma once

#include <SQLiteCpp/Exception.h>

#include <string>

namespace lmr::photos {

// Why a Photos library repair ended: SQLite's error, or the refusal to open a library or a
// database that is not what it must be (reported as SQLITE_CANTOPEN, as the open failing).
struct PhotosDBError {
  int code = 0;         // SQLite's primary result code
  int extendedCode = 0; // SQLite's extended result code
  std::string message;

  static PhotosDBError from(const SQLite::Exception& exception);
  std::string description() const;
};

} // namespace lmr::photos
