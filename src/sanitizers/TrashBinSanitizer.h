#pragma once

#include "sanitizers/Sanitizer.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace lmr {

// The user's Trash. It is emptied only when it holds more than the preference
// `minTrashSizeToClean`; its scan always reports its full size.
class TrashBinSanitizer final : public Sanitizer {
public:
  // No cleaner for the empty name.
  static std::unique_ptr<TrashBinSanitizer> make(std::string_view userName);

  using Sanitizer::purge;
  // The size gate, passed once per folder: without preferences nothing goes; otherwise the
  // whole Trash is measured again (all its folders, after whatever an earlier folder of the same
  // purge freed) and `url` is emptied only when that total is above the minimum (a negative
  // minimum counts as 0); a Trash left for its size is logged with both figures.
  std::uint64_t purge(const URL& url) override;

private:
  explicit TrashBinSanitizer(std::vector<URL> dirs) : Sanitizer(std::move(dirs)) {}
};

} // namespace lmr
