#include "sanitizers/DuplicateSanitizerWalk.h"

#include "foundation/QLog.h"
#include "platform/ItemKind.h"
#include "platform/Platform.h"
#include "platform/TypeIdentifiers.h"
#include "platform/Unicode.h"
#include "sanitizers/ParallelForEach.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>

namespace lmr {

namespace {

constexpr std::string_view kLibraryPathExtension = "photoslibrary";
constexpr std::string_view kLibraryFolders[] = {"/Masters", "/Previews"};

// The fourth component of the path, "/" counting as the first, or "" when it has fewer.
std::string_view fourthComponent(std::string_view path) {
  if (!path.starts_with('/')) {
    return {};
  }
  std::size_t start = 1;
  for (int skipped = 0; skipped < 2; ++skipped) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      return {};
    }
    start = slash + 1;
  }
  const std::size_t end = std::min(path.find('/', start), path.size());
  return path.substr(start, end - start);
}

bool failsPositionRule(std::string_view path) {
  const std::string_view fourth = fourthComponent(path);
  return fourth == "Library" || fourth.starts_with('.');
}

bool hasLibraryExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == kLibraryPathExtension;
}

bool isPackage(std::string_view name) {
  const platform::TypeIdentifiers& types = *platform::Platform::current().typeIdentifiers;
  return types.conformsTo(types.typeIdentifier(name, platform::ItemKind::directory),
                          platform::uti::package);
}

// The entry seen without following it, relative to the folder that holds it.
bool statEntry(const platform::WalkEntry& entry, struct stat& status) {
  std::array<char, NAME_MAX + 1> name{};
  if (entry.name.size() >= name.size()) {
    return false;
  }
  std::copy(entry.name.begin(), entry.name.end(), name.begin());
  return fstatat(entry.parentFd, name.data(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

double timespecSeconds(const struct timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// What the walk's examination of a regular file gave (it has no birth time).
platform::FileStatus regularFileStatus(const struct stat& status) {
  platform::FileStatus file;
  file.kind = platform::ItemKind::regularFile;
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.accessDate = timespecSeconds(status.st_atim);
  file.statusChangeDate = timespecSeconds(status.st_ctim);
  file.modificationDate = timespecSeconds(status.st_mtim);
  return file;
}

} // namespace

DuplicateSanitizerWalk::DuplicateSanitizerWalk(const std::vector<std::string>& excluded,
                                               const std::optional<platform::FileReader>& reader,
                                               ScanAllowance* collected)
    : collected_(collected) {
  if (reader) {
    reach_ = platform::WalkReach{*reader, [uid = reader->uid](std::string_view path) {
                                   QLog("Left out of the duplicates search, beyond the reach of "
                                        "uid %@: %@",
                                        uid, path);
                                 }};
  }
  for (const std::string& text : excluded) {
    if (!text.empty()) {
      excludedKeys_.push_back(unicode::lowercasedKey(text));
      longestKey_ = std::max(longestKey_, excludedKeys_.back().size());
    }
  }
}

void DuplicateSanitizerWalk::walkRoot(const URL& root) {
  // The root's children are visited in order, each into a part of its own; the subtrees of the
  // folders among them are walked side by side, each into its child's part, and the parts are
  // joined in the order of the children.
  std::vector<Part> parts;
  std::vector<std::pair<std::size_t, std::string>> subtrees;
  platform::walk(
      root.path(),
      [&](const platform::WalkEntry& entry) {
        Part& part = parts.emplace_back();
        if (visit(entry, Options::mainWalk, part) == platform::WalkControl::proceed &&
            entry.isDirectory) {
          subtrees.emplace_back(parts.size() - 1, std::string(entry.path));
        }
        return platform::WalkControl::skipDescendants;
      },
      reach_ ? &*reach_ : nullptr);
  parallelForEach(subtrees.size(), [&](std::size_t index) {
    const auto& [part, folder] = subtrees[index];
    scan(folder, Options::mainWalk, parts[part]);
  });
  for (Part& part : parts) {
    merge(part);
  }
}

void DuplicateSanitizerWalk::scan(const std::string& path, Options options, Part& part) const {
  platform::walk(
      path, [&](const platform::WalkEntry& entry) { return visit(entry, options, part); },
      reach_ ? &*reach_ : nullptr);
}

platform::WalkControl DuplicateSanitizerWalk::visit(const platform::WalkEntry& entry,
                                                    Options options, Part& part) const {
  using platform::WalkControl;
  if (entry.name.starts_with('.')) {
    return WalkControl::skipDescendants;
  }
  // A library met inside a library's folders is walked already by that library's walk: a walk
  // of its own there would be a call per level of libraries, and meet the files below each
  // level once for every library above it.
  if (options == Options::mainWalk && entry.isDirectory && hasLibraryExtension(entry.name)) {
    const std::string library(entry.path);
    for (const std::string_view folder : kLibraryFolders) {
      scan(library + std::string(folder), Options::libraryWalk, part);
    }
  }
  // What the rules skip is pruned: everything below shares the skipped path, so the same rule
  // would skip it entry by entry.
  if (isExcluded(entry) || failsPositionRule(entry.path)) {
    return WalkControl::skipDescendants;
  }
  if (entry.isDirectory) {
    return options == Options::mainWalk && isPackage(entry.name) ? WalkControl::skipDescendants
                                                                 : WalkControl::proceed;
  }
  struct stat status {};
  if (!statEntry(entry, status)) {
    QLog("Something happen with %@", entry.path);
    return WalkControl::proceed;
  }
  if (S_ISREG(status.st_mode) && status.st_size > 0 &&
      (collected_ == nullptr || collected_->admit(entry.path.size()))) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    part.files.push_back(
        {std::string(entry.path),
         size,
         {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
         regularFileStatus(status)});
    part.total += size;
  }
  return WalkControl::proceed;
}

bool DuplicateSanitizerWalk::isExcluded(const platform::WalkEntry& entry) const {
  if (excludedKeys_.empty()) {
    return false;
  }
  // Below the walked folder's own children, the folder holding the entry was met and not
  // excluded (it would not have been entered): a text found in the entry's path reaches into its
  // name. Only that end of the path is looked at, from a separator far enough back for any text
  // (a character is at most three bytes for every byte of its lowercased form), so that an entry
  // costs its name and not its depth, however deep the tree.
  std::string_view path = entry.path;
  if (entry.depth > 1) {
    const std::size_t reach = entry.name.size() + 1 + 3 * longestKey_;
    if (path.size() > reach) {
      const std::size_t separator = path.rfind('/', path.size() - reach);
      if (separator != std::string_view::npos) {
        path.remove_prefix(separator);
      }
    }
  }
  const std::string key = unicode::lowercasedKey(path);
  return std::any_of(excludedKeys_.begin(), excludedKeys_.end(), [&](const std::string& excluded) {
    return key.find(excluded) != std::string::npos;
  });
}

void DuplicateSanitizerWalk::merge(Part& part) {
  total_ += part.total;
  for (DuplicateCandidate& file : part.files) {
    const auto [found, inserted] = indexByPath_.try_emplace(file.path, candidates_.size());
    if (inserted) {
      candidates_.push_back(std::move(file));
    } else {
      candidates_[found->second].size = file.size;
      candidates_[found->second].identity = file.identity;
      candidates_[found->second].status = file.status;
    }
  }
}

} // namespace lmr
