#pragma once

#include "models/FileType.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lmr {

namespace platform {
class TypeIdentifiers;
}

// File kind name -> the path extensions (without the dot, case-sensitive) that make a file of
// that kind, in the order the resource lists them.
using FilesExtensionTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The extension table of the bundle resource "filesExtensions.plist", loaded on first use. While
// the resource is missing or malformed every read tries again; once loaded it never changes.
// Safe to read from several threads.
class FilesExtensions {
public:
  // The table shared by every classification of the process.
  static FilesExtensions& shared();

  // None while the resource is missing, unreadable or not a dictionary of string arrays. Once
  // loaded, the table lives as long as this object and is read without a lock: every file a
  // scan classifies asks for it, from several threads at once.
  const FilesExtensionTable* table();

private:
  std::mutex mutex_;
  std::unique_ptr<const FilesExtensionTable> table_;
  std::atomic<const FilesExtensionTable*> loaded_{nullptr};
};

// The kind of a file from its type identifier and path extension (without the dot). None only
// when no type identifier is given. Images, audio and movies go by their type; then the
// extension table decides; then composite content and content are documents, archives are
// archives, and everything else is a document.
std::optional<FileType> fileTypeFor(std::optional<std::string_view> utiType,
                                    std::string_view fileExtension);
// The same with a given table and type seam.
std::optional<FileType> fileTypeFor(std::optional<std::string_view> utiType,
                                    std::string_view fileExtension, FilesExtensions& extensions,
                                    const platform::TypeIdentifiers& types);

} // namespace lmr
