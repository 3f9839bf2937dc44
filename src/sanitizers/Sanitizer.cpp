#include "sanitizers/Sanitizer.h"

#include "foundation/FirstFewLogged.h"
#include "foundation/QLog.h"
#include "models/StandardizedPath.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "sanitizers/FileRemoval.h"

#include <algorithm>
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

// The root folders under the names a purge key may give each: its lexical standard form, and
// the path its safe resolution reaches (through links root owns). Made once per purge, so that a
// purge naming many keys matches most by their text alone: only a key that ends in a root's own
// name is resolved in turn, as "/tmp" names "/private/tmp". The keys that name no root are
// logged, the first few one by one and the others counted, so that they cost the log a few lines.
class RootFolders {
public:
  explicit RootFolders(const std::vector<URL>& dirs) {
    for (const URL& folder : dirs) {
      names_.emplace_back(standardizedPath(folder.path()), folder);
      if (const auto canonical = fileSystem().canonicalURL(URL::fileURL(folder.path(), true))) {
        names_.emplace_back(standardizedPath(canonical->path()), folder);
      }
    }
  }
  RootFolders(const RootFolders&) = delete;
  RootFolders& operator=(const RootFolders&) = delete;
  ~RootFolders() {
    if (const std::size_t unlogged = leftAlone_.unlogged(); unlogged > 0) {
      QLog("%@ more keys not of this cleaner, left alone", unlogged);
    }
  }

  // The folder `key` names: its path, or its file URL string where the path is not UTF-8, in
  // any spelling of the same standard form. What it names is emptied from the folder's own path,
  // never from the key's.
  std::optional<URL> named(std::string_view key) {
    if (const std::optional<URL> url = purgeKeyURL(std::string(key))) {
      const std::string wanted = standardizedPath(url->path());
      if (auto folder = withName(wanted)) {
        return folder;
      }
      if (endsInARootsName(wanted)) {
        if (const auto canonical = fileSystem().canonicalURL(URL::fileURL(wanted, true))) {
          if (auto folder = withName(standardizedPath(canonical->path()))) {
            return folder;
          }
        }
      }
    }
    if (leftAlone_.next()) {
      QLog("Not a folder of this cleaner, left alone: %@", quotedLoggedText(key));
    }
    return std::nullopt;
  }

private:
  static std::string_view lastComponent(std::string_view path) {
    return path.substr(path.rfind('/') + 1);
  }

  std::optional<URL> withName(std::string_view path) const {
    for (const auto& [name, folder] : names_) {
      if (name == path) {
        return folder;
      }
    }
    return std::nullopt;
  }

  bool endsInARootsName(std::string_view path) const {
    return std::ranges::any_of(names_, [&](const auto& entry) {
      return lastComponent(entry.first) == lastComponent(path);
    });
  }

  std::vector<std::pair<std::string, URL>> names_;
  FirstFewLogged leftAlone_;
};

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
    const auto removed = fileSystem().removeFound(
        childURL, child.kind, platform::FoundRemoval::deleteKeepingSpecialFiles);
    if (!removed) {
      failed(childURL, removed.error());
      continue;
    }
    total += removed->bytes;
    if (removed->stays) {
      // What went below it went all the same.
      failed(childURL, removed->stays);
      continue;
    }
    if (removed->keptSpecialFiles > 0) {
      QLog("sanitizer:" + description() + " kept item at: " + childURL.absoluteString() +
           ", sockets, FIFOs or device nodes: " + std::to_string(removed->keptSpecialFiles));
    } else {
      QLog("sanitizer:" + description() + " removed item at: " + childURL.absoluteString());
    }
  }
  return total;
}

std::uint64_t Sanitizer::purge(const SizeDictionary& details) {
  QLog("Purge details: %@", describe(details));
  std::uint64_t total = 0;
  RootFolders roots(dirs);
  for (const auto& [key, bytes] : details) {
    if (const auto folder = roots.named(key)) {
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
  RootFolders roots(dirs);
  for (const auto& [key, bytes] : what) {
    if (const auto folder = roots.named(key)) {
      QLog("--> remove %@", key);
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

} // namespace lmr
