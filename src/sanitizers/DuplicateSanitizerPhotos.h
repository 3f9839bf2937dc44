#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// The Photos library package that `path` lies inside: the path up to and including its first
// component that ends in ".photoslibrary", when more components follow; none otherwise.
std::optional<std::string> photosLibraryRoot(std::string_view path);

// After photos were removed: hands each Photos library that lost some of them to its repair
// with the removed paths inside that library and the two flags (whether Photos was running as
// the purge began), then deletes for good the further files the repairs hand back. A library
// whose repair fails is logged and adds no files; the others are still repaired.
void removeAdditionalInfoForPhotosIfNeeded(const std::vector<std::string>& photosPaths,
                                           bool requireAdditionActionOnCleaningStart,
                                           bool requireAdditionActionOnCleaningFinish);

} // namespace lmr
