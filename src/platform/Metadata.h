#pragma once

#include "platform/FileStatus.h"
#include "platform/URL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lmr::platform {

// The per-file attributes the item models read. Dates are seconds since 1970-01-01 00:00 UTC.
// A missing attribute is absent, never a made-up value.
struct MetadataItem {
  // The file name; for an application bundle "X.app" it is "X". Never empty.
  std::optional<std::string> displayName;
  // Regular files only: a folder, a bundle or a link has none.
  std::optional<std::uint64_t> fileSystemSize;
  // The birth time, where the file system records one.
  std::optional<double> creationDate;
  // The last access.
  std::optional<double> lastUsedDate;
  // When the item arrived where it is (its last status change).
  std::optional<double> dateAdded;
  std::optional<double> contentModificationDate;
  // Type identifier (see TypeIdentifiers).
  std::optional<std::string> contentType;
  // An application bundle's "CFBundleShortVersionString" when it is a string.
  std::optional<std::string> version;
  // Launch count; not tracked on this platform, so absent.
  std::optional<std::int64_t> useCount;
};

class Metadata {
public:
  virtual ~Metadata() = default;
  // The attributes of the item at `url` (a link is described as itself). None only when
  // nothing exists there: every file, folder and bundle has an item.
  virtual std::optional<MetadataItem> item(const URL& url) const = 0;
  // What `item` gives of the item at `path` that a walk has just examined (`status`), taken from
  // that examination instead of examining the path again; a date it lacks stays absent.
  virtual std::optional<MetadataItem> examinedItem(std::string_view path,
                                                   const FileStatus& status) const = 0;
  // The size and dates of a file at `path` that a walk has just examined (`status`), for a
  // search that reads each file once: no name, type, version or use count. None when the file
  // has no attributes.
  virtual std::optional<MetadataItem> walkedItem(std::string_view path,
                                                 const FileStatus& status) const = 0;
};

} // namespace lmr::platform
