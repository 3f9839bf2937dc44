/*
 * Sorts a file into a FileType from its type identifier and path extension, using an extension
 * table read from a bundle resource. loadTable builds the table, and FilesExtensions caches it
 * with double-checked locking: an atomic pointer lets readers skip the mutex once the table is
 * published. A failed load stores nothing, so a later call tries again. fileTypeFor tries image,
 * audio and movie conformance first, then the table, then broader content and archive types, and
 * falls back to documents.
 */
#include "models/FileClassification.h"

#include "platform/Bundle.h"
#include "platform/Platform.h"
#include "platform/PropertyList.h"
#include "platform/TypeIdentifiers.h"

namespace lmr {

namespace {

// Gives null when the platform has no bundle or property-list seam, when the resource is absent,
// or when its root is no dictionary. One non-array value or one non-string entry rejects the whole
// table rather than keeping part of it.
std::unique_ptr<const FilesExtensionTable> loadTable() {
  const auto& current = platform::Platform::current();
  if (!current.bundle || !current.propertyList) {
    return nullptr;
  }
  const auto url = current.bundle->urlForResource("filesExtensions", "plist");
  if (!url) {
    return nullptr;
  }
  const auto contents = current.propertyList->read(*url);
  if (!contents || !contents->is_object()) {
    return nullptr;
  }
  auto table = std::make_unique<FilesExtensionTable>();
  for (const auto& [kind, extensions] : contents->items()) {
    if (!extensions.is_array()) {
      return nullptr;
    }
    std::vector<std::string> list;
    list.reserve(extensions.size());
    for (const auto& extension : extensions) {
      if (!extension.is_string()) {
        return nullptr;
      }
      list.push_back(extension.get<std::string>());
    }
    table->emplace_back(kind, std::move(list));
  }
  return table;
}

// Gives the first kind, in table order, whose list holds the extension exactly. A kind name that
// is no FileType raw value is skipped, so its extensions never match.
std::optional<FileType> kindListing(const FilesExtensionTable& table,
                                    std::string_view fileExtension) {
  for (const auto& [kind, extensions] : table) {
    const auto type = fromRawValue<FileType>(kind);
    if (!type) {
      continue;
    }
    for (const auto& extension : extensions) {
      if (extension == fileExtension) {
        return type;
      }
    }
  }
  return std::nullopt;
}

} // namespace

FilesExtensions& FilesExtensions::shared() {
  static FilesExtensions extensions;
  return extensions;
}

const FilesExtensionTable* FilesExtensions::table() {
  // The acquire load pairs with the release store below, so a reader that sees the pointer also
  // sees the fully built table.
  if (const FilesExtensionTable* loaded = loaded_.load(std::memory_order_acquire)) {
    return loaded;
  }
  std::lock_guard lock(mutex_);
  // Checked again under the lock because another thread may have loaded the table meanwhile. When
  // loadTable gives null, loaded_ stays null and the next call retries.
  if (!table_) {
    table_ = loadTable();
    loaded_.store(table_.get(), std::memory_order_release);
  }
  return table_.get();
}

std::optional<FileType> fileTypeFor(std::optional<std::string_view> utiType,
                                    std::string_view fileExtension) {
  return fileTypeFor(utiType, fileExtension, FilesExtensions::shared(),
                     *platform::Platform::current().typeIdentifiers);
}

std::optional<FileType> fileTypeFor(std::optional<std::string_view> utiType,
                                    std::string_view fileExtension, FilesExtensions& extensions,
                                    const platform::TypeIdentifiers& types) {
  if (!utiType) {
    return std::nullopt;
  }
  const auto conforms = [&](std::string_view parent) { return types.conformsTo(*utiType, parent); };
  namespace uti = platform::uti;
  if (conforms(uti::image)) {
    return FileType::photos;
  }
  if (conforms(uti::audio)) {
    return FileType::tracks;
  }
  if (conforms(uti::movie)) {
    return FileType::movies;
  }
  // The table is only asked after the media checks, so a listed extension cannot turn an image,
  // audio or movie type into another kind.
  if (const auto table = extensions.table()) {
    if (const auto listed = kindListing(*table, fileExtension)) {
      return listed;
    }
  }
  if (conforms(uti::compositeContent) || conforms(uti::content)) {
    return FileType::documents;
  }
  if (conforms(uti::archive)) {
    return FileType::archives;
  }
  return FileType::documents;
}

} // namespace lmr
