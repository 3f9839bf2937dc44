#include "sanitizers/Sanitizer.h"

#include "foundation/QLog.h"
#include "models/StandardizedPath.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <utility>

namespace lmr {

namespace {

const platform::FileSystem& fileSystem() {
  return *platform::Platform::current().fileSystem;
}

// The path made canonical by the file system's safe resolution; where that fails (nothing
// there yet, or a link that may not be followed) its lexical standard form, which names the
// same folder for any key that could be purged at all.
URL canonicalFolder(std::string_view path) {
  if (const auto canonical = fileSystem().canonicalURL(URL::fileURL(path, true))) {
    return URL::fileURL(canonical->path(), true);
  }
  return URL::fileURL(standardizedPath(path), true);
}

bool isAbsolutePath(std::string_view key) {
  return !key.empty() && key.front() == '/' && key.find('\0') == std::string_view::npos;
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

} // namespace

Sanitizer::Sanitizer(std::vector<URL> dirs) : dirs(std::move(dirs)) {}

Findings<SizeDictionary> Sanitizer::scan() {
  Findings<SizeDictionary> result;
  for (const URL& folder : dirs) {
    // The folder a purge would empty: reached the same way, so the two figures agree (and the
    // Trash gate judges what it would remove).
    const auto canonical = fileSystem().canonicalURL(folder);
    if (!canonical || !canonical->hasDirectoryPath()) {
      continue;
    }
    const auto below = fileSystem().sizeBelow(*canonical);
    if (!below) {
      continue;
    }
    for (const std::string& entry : below->unreadable) {
      QLog("Something happen with %@", URL::fileURL(entry).absoluteString());
    }
    if (below->bytes != 0) {
      QLog("Folder: %@ -> %lu bytes", folder.path(), below->bytes);
      result.found[folder.path()] = below->bytes;
    }
    result.total += below->bytes;
  }
  return result;
}

std::uint64_t Sanitizer::purge() {
  return 0;
}

std::uint64_t Sanitizer::purge(const URL& url) {
  QLog("Purge directory: %@", url.path());
  const auto children = fileSystem().listChildren(url);
  if (!children) {
    if (children.error() != std::errc::no_such_file_or_directory) {
      QLog("Cannot list %@: %@", url.path(), children.error());
    }
    return 0;
  }
  const auto failed = [this](const URL& child, const std::error_code& error) {
    QLog("sanitizer:" + description() + " could not remove item removed item at: " +
         child.absoluteString() + ", error:" + textForm(error));
    QLog(error.message());
  };
  std::uint64_t total = 0;
  for (const platform::FolderChild& child : *children) {
    const bool isFolder = child.kind == platform::ItemKind::directory;
    const URL childURL = url.appendingPathComponent(child.name, isFolder);
    // Sized and removed through the same held folder, and only while it is what the listing
    // saw.
    const auto removed =
        fileSystem().removeFound(childURL, child.kind, platform::FoundRemoval::deletePermanently);
    if (!removed) {
      failed(childURL, removed.error());
      continue;
    }
    QLog("sanitizer:" + description() + " removed item at: " + childURL.absoluteString());
    total += removed->bytes;
  }
  return total;
}

std::uint64_t Sanitizer::purge(const SizeDictionary& details) {
  QLog("Purge details: %@", describe(details));
  std::uint64_t total = 0;
  for (const auto& [key, bytes] : details) {
    if (const auto folder = ownFolder(key)) {
      total += purge(*folder);
    }
  }
  return total;
}

PurgeResult Sanitizer::purge(const SizeDictionary& what, const Found& found,
                             const WorkItemPointer& /*dispatchWorkItem*/) {
  QLog("Directories to purge: %@", describe(what));
  const auto* existing = std::get_if<SizeDictionary>(&found);
  if (existing == nullptr) {
    return {0, {SizeDictionary{}}};
  }
  QLog("existing directories: " + describe(*existing));
  // Keyed by the folder emptied, as a scan keys what it found, so that what a purge gives back
  // names only this cleaner's folders, however many keys the request held.
  SizeDictionary freedPerFolder;
  std::uint64_t total = 0;
  for (const auto& [key, bytes] : what) {
    QLog("--> remove %@", key);
    if (const auto folder = ownFolder(key)) {
      const std::uint64_t freed = purge(*folder);
      total += freed;
      freedPerFolder[folder->path()] += freed;
    }
  }
  return {total, {std::move(freedPerFolder)}};
}

Findings<DuplicateList> Sanitizer::dups(const WorkItemPointer& /*dispatchWorkItem*/) {
  return {};
}

Findings<ApplicationSet> Sanitizer::apps(const WorkItemPointer& /*dispatchWorkItem*/) {
  return {};
}

Findings<LanguageSet> Sanitizer::langs(const WorkItemPointer& /*dispatchWorkItem*/,
                                       const std::vector<std::string>& /*excludeLangs*/) {
  return {};
}

std::string Sanitizer::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<")
      .append(demangled(typeid(*this).name()))
      .append(": ")
      .append(address)
      .append(">");
}

std::optional<URL> Sanitizer::ownFolder(std::string_view key) const {
  if (isAbsolutePath(key)) {
    const URL wanted = canonicalFolder(key);
    for (const URL& folder : dirs) {
      if (canonicalFolder(folder.path()) == wanted) {
        return folder;
      }
    }
  }
  QLog("Not a folder of this cleaner, left alone: %@", quotedDebugString(key));
  return std::nullopt;
}

} // namespace lmr
