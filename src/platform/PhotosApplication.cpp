/*
 * Gives PhotosApplicationErrc its own error category, so an error code made from it prints a
 * readable message and compares only with codes of that same category.
 */
#include "platform/PhotosApplication.h"

#include <string>

namespace lmr::platform {

namespace {

class PhotosApplicationCategory final : public std::error_category {
public:
  const char* name() const noexcept override { return "PhotosApplication"; }
  std::string message(int code) const override {
    switch (static_cast<PhotosApplicationErrc>(code)) {
    case PhotosApplicationErrc::applicationNotFound:
      return "Unable to find application named 'Photos'";
    }
    // A code outside the enum, such as 7, reads "Photos application error 7".
    return "Photos application error " + std::to_string(code);
  }
};

} // namespace

const std::error_category& photosApplicationCategory() {
  // One static object for the whole program, because error codes compare categories by address.
  static const PhotosApplicationCategory category;
  return category;
}

std::error_code make_error_code(PhotosApplicationErrc code) {
  return {static_cast<int>(code), photosApplicationCategory()};
}

} // namespace lmr::platform
