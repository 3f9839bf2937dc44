#include "photos/PhotosDBError.h"

namespace lmr::photos {

PhotosDBError PhotosDBError::from(const SQLite::Exception& exception) {
  return {exception.getErrorCode(), exception.getExtendedErrorCode(), exception.what()};
}

std::string PhotosDBError::description() const {
  // Our own refusals carry no extended code.
  return message + " (SQLite error " + std::to_string(extendedCode >= 0 ? extendedCode : code) +
         ")";
}

} // namespace lmr::photos
