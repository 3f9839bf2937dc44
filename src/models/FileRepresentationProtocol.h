#pragma once

#include "models/Date.h"
#include "models/FileSizeCategory.h"
#include "models/FileType.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lmr {

// What the generic big-file search needs of the items it builds: it constructs each hit from
// path, size, last-open date and kind, files it under the raw value of its size bracket, and
// keeps hits in sets (equality and hash()).
template <class T>
concept FileRepresentationProtocol = std::equality_comparable<T> &&
    std::constructible_from<T, std::string_view, std::uint64_t, Date, std::optional<FileType>> &&
    requires(const T& item) {
  { item.fileSizeCategory() } -> std::same_as<FileSizeCategory>;
  { item.hash() } -> std::convertible_to<std::size_t>;
};

} // namespace lmr
