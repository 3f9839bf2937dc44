/*
 * Builds a MetadataItem for a path from a statx call that does not follow a final symbolic link,
 * the type table's identifier for its name and kind, and, for application bundles, the short
 * version string in the bundle's Info.plist. item() runs statx and passes the result to
 * examinedItem(), retrying from the enclosing folder when the path is too long for one call.
 * walkedItem() fills only sizes and dates from a status already in hand, leaving name, type and
 * version unset.
 */
#include "platform/linux/LinuxMetadata.h"

#include "platform/linux/SafePath.h"
#include "platform/linux/StatxTime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace lmr::platform {

namespace {

constexpr std::string_view kApplicationExtension = ".app";

// Gives the text after the last slash; a path without a slash, or one ending in a slash, comes
// back whole, so "/a/b" gives "b" but "/a/b/" gives "/a/b/".
std::string lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    return std::string(path);
  }
  return std::string(path.substr(slash + 1));
}

// "X.app" shows as "X"; a name that would be left empty stays as it is.
std::string displayNameOf(const std::string& name, bool isApplication) {
  // Cuts as many trailing characters as the extension has: "Mail.app" (8) becomes "Mail", while a
  // bare ".app" (4, not more than 4) is kept.
  if (isApplication && name.size() > kApplicationExtension.size()) {
    return name.substr(0, name.size() - kApplicationExtension.size());
  }
  return name;
}

} // namespace

LinuxMetadata::LinuxMetadata(std::shared_ptr<const TypeIdentifiers> types,
                             std::shared_ptr<const PropertyList> propertyLists)
    : types_(std::move(types)), propertyLists_(std::move(propertyLists)) {}

std::optional<MetadataItem> LinuxMetadata::item(const URL& url) const {
  const std::string& path = url.path();
  constexpr unsigned int kMask = STATX_BASIC_STATS | STATX_BTIME;
  struct statx status {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kMask, &status) == 0) {
    return examinedItem(path, statusOf(status));
  }
  // Any failure other than a path too long for one call, such as a missing file, gives no item.
  if (errno != ENAMETOOLONG) {
    return std::nullopt;
  }
  // Deeper than one call's path may name: examined from the folder holding it, which safe
  // resolution reaches a part of the path at a time.
  const auto held = holdItem(path);
  if (!held ||
      statx(held->folder.get(), held->name.c_str(), AT_SYMLINK_NOFOLLOW, kMask, &status) != 0) {
    return std::nullopt;
  }
  return examinedItem(path, statusOf(status));
}

std::optional<MetadataItem> LinuxMetadata::examinedItem(std::string_view path,
                                                        const FileStatus& status) const {
  const std::string name = lastComponent(path);
  std::string type = types_->typeIdentifier(name, status.kind);
  const bool isApplication = types_->conformsTo(type, uti::applicationBundle);

  MetadataItem item;
  item.displayName = displayNameOf(name, isApplication);
  item.fileSystemSize = status.size;
  item.creationDate = status.creationDate;
  item.lastUsedDate = status.accessDate;
  item.dateAdded = status.statusChangeDate;
  item.contentModificationDate = status.modificationDate;
  item.contentType = std::move(type);
  // The version stays unset unless the plist's top level is an object holding the key with a
  // string value.
  if (isApplication) {
    const auto info =
        propertyLists_->read(URL::fileURL(std::string(path) + "/Contents/Info.plist"));
    if (info && info->is_object()) {
      const auto version = info->find("CFBundleShortVersionString");
      if (version != info->end() && version->is_string()) {
        item.version = version->get<std::string>();
      }
    }
  }
  return item;
}

std::optional<MetadataItem> LinuxMetadata::walkedItem(std::string_view /*path*/,
                                                      const FileStatus& status) const {
  MetadataItem item;
  item.fileSystemSize = status.size;
  item.creationDate = status.creationDate;
  item.lastUsedDate = status.accessDate;
  item.dateAdded = status.statusChangeDate;
  item.contentModificationDate = status.modificationDate;
  return item;
}

} // namespace lmr::platform
