/*
 * Builds the two kinds of search error and renders one in the system's error description format.
 */
#include "sanitizers/filesearch/FileSearchError.h"

#include <utility>

namespace lmr {

FileSearchError FileSearchError::noSuchFile(std::string path) {
  return {cocoaDomain, noSuchFileCode, std::move(path), "The file doesn't exist."};
}

FileSearchError FileSearchError::posix(std::string path, std::error_code error) {
  // The code is the error_code's raw value; the message is its category's text for that value.
  return {posixDomain, error.value(), std::move(path), error.message()};
}

std::string FileSearchError::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + message +
         "\" UserInfo={NSFilePathErrorKey=" + path + "}";
}

} // namespace lmr
