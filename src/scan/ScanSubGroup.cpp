/*
 * Implements the sub-group's cleaner binding and its scan, purge, reply and store forms. Either
 * constructor stores a binding, and the binding is built into a cleaner only on the first
 * sanitizer() call, which scan and purge both go through. Each of these copies the sub-group's
 * settings onto the cleaner before calling it. The kind of the binding picks which found field a
 * scan fills, which one a purge hands to the cleaner and then replaces with what was removed, and
 * which one asDictionary reads. The helpers below turn a purge's mixed list of removed items back
 * into the typed list or set of one kind.
 */
#include "scan/ScanSubGroup.h"

#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "models/WireValue.h"
#include "scan/ByteSum.h"

#include <utility>
#include <variant>

namespace lmr {

namespace {

namespace Key = RemoteMessageKey::ScanResults;

// The items of a purge's list when every element is one of them; none when some element is of
// another type, which leaves the sub-group's field as it was.
template <class Item>
std::optional<std::vector<std::shared_ptr<Item>>> itemsOf(const std::vector<PurgedItem>& purged) {
  std::vector<std::shared_ptr<Item>> items;
  items.reserve(purged.size());
  for (const PurgedItem& element : purged) {
    const auto* item = std::get_if<std::shared_ptr<Item>>(&element);
    if (item == nullptr) {
      return std::nullopt;
    }
    items.push_back(*item);
  }
  return items;
}

// Goes through the same all-or-nothing check as the list form before the set is built from the
// typed items.
template <class Item> std::optional<SharedSet<Item>> setOf(const std::vector<PurgedItem>& purged) {
  auto items = itemsOf<Item>(purged);
  if (!items) {
    return std::nullopt;
  }
  return SharedSet<Item>(items->begin(), items->end());
}

// Null pointers in a found list are skipped, so the sections array can be shorter than the field.
template <class Items> void appendSections(nlohmann::json& sections, const Items& items) {
  for (const auto& item : items) {
    if (item) {
      sections.push_back(item->asDictionary());
    }
  }
}

} // namespace

ScanSubGroup::ScanSubGroup(Name subgroupName, std::string user, std::string path)
    : name(subgroupName), userName(std::move(user)), path(std::move(path)) {
  set_sanitizer();
}

ScanSubGroup::ScanSubGroup(Name subgroupName, std::string user, std::string path,
                           std::optional<SanitizerBinding> binding)
    : name(subgroupName), userName(std::move(user)), path(std::move(path)) {
  // The given binding is stored as it is; set_sanitizer is not called, so the table is never
  // consulted for this sub-group.
  bind(std::move(binding));
}

void ScanSubGroup::set_sanitizer() {
  bind(sanitizerBinding(name, userName, path));
}

void ScanSubGroup::bind(std::optional<SanitizerBinding> binding) {
  QLog("Set sanitizer: %@", rawValue(name));
  binding_ = std::move(binding);
}

std::optional<SanitizerKind> ScanSubGroup::sanitizerKind() const {
  if (!binding_) {
    return std::nullopt;
  }
  return binding_->kind;
}

std::shared_ptr<Sanitizer> ScanSubGroup::sanitizer() {
  // Because built_ is set after the first call, the build runs at most once: a build that gives
  // null is not retried, and a sub-group without a binding or build function keeps a null cleaner.
  if (!built_ && binding_ && binding_->build) {
    sanitizer_ = binding_->build();
  }
  built_ = true;
  return sanitizer_;
}

std::uint64_t ScanSubGroup::scan(const WorkItemPointer& dispatchWorkItem,
                                 const std::vector<std::string>& excludeLangs) {
  // Without a cleaner the scan changes nothing and returns the previous size; a restored sub-group
  // of 42 bytes still reports 42.
  const std::shared_ptr<Sanitizer> cleaner = sanitizer();
  if (!cleaner) {
    return size;
  }
  // These settings are copied onto the cleaner before every scan, so a change to them between
  // scans takes effect on the next one.
  cleaner->preferences = preferences;
  cleaner->readFor = readFor;
  cleaner->scanBounds = scanBounds;
  // A cleaner is only built from a binding, so binding_ is set whenever this point is reached.
  switch (binding_->kind) {
  case SanitizerKind::duplicates: {
    auto result = cleaner->dups(dispatchWorkItem);
    foundDups = std::move(result.found);
    size = result.total;
    break;
  }
  case SanitizerKind::bigFiles: {
    auto result = cleaner->bigFiles(dispatchWorkItem);
    foundBigFiles = std::move(result.found);
    size = result.total;
    break;
  }
  case SanitizerKind::applications: {
    auto result = cleaner->apps(dispatchWorkItem);
    foundApps = std::move(result.found);
    size = result.total;
    break;
  }
  case SanitizerKind::languages: {
    // Only the languages kind takes excludeLangs; the other kinds ignore it.
    auto result = cleaner->langs(dispatchWorkItem, excludeLangs);
    foundLangs = std::move(result.found);
    size = result.total;
    break;
  }
  case SanitizerKind::memory:
  case SanitizerKind::folders: {
    // Memory and folders share the generic scan, which fills found keyed by section.
    auto result = cleaner->scan();
    found = std::move(result.found);
    size = result.total;
    break;
  }
  }
  return size;
}

std::uint64_t ScanSubGroup::purge(const WorkItemPointer& dispatchWorkItem) {
  QLog("ScanSubGroup purging %@", rawValue(name));
  const std::shared_ptr<Sanitizer> cleaner = sanitizer();
  if (!cleaner) {
    QLog("Sanitizer not set for %@", rawValue(name));
    // The sections the request named are what to purge, not what was removed.
    found.clear();
    return size;
  }
  // A purge hands over the two flags, purgeFor and purgeTrusted on top of what a scan hands over;
  // scanBounds is not handed over here.
  cleaner->requireAdditionActionOnCleaningStart = requireAdditionActionOnCleaningStart;
  cleaner->requireAdditionActionOnCleaningFinish = requireAdditionActionOnCleaningFinish;
  cleaner->preferences = preferences;
  cleaner->readFor = readFor;
  cleaner->purgeFor = purgeFor;
  cleaner->purgeTrusted = purgeTrusted;
  switch (binding_->kind) {
  case SanitizerKind::duplicates: {
    QLog("----> found duplicates have " + std::to_string(foundDups.size()) + " elements");
    // Found wraps the current field as the candidates and toPurge names which to remove. The field
    // is replaced only when every purged element is of this kind, but size becomes the freed bytes
    // either way.
    const PurgeResult result = cleaner->purge(toPurge, Found(foundDups), dispatchWorkItem);
    if (auto removed = itemsOf<ModelDuplicate>(result.purged)) {
      foundDups = std::move(*removed);
    }
    size = result.freed;
    break;
  }
  case SanitizerKind::bigFiles: {
    QLog("----> found bigFiles have " + std::to_string(foundBigFiles.size()) + " elements");
    const PurgeResult result = cleaner->purge(toPurge, Found(foundBigFiles), dispatchWorkItem);
    if (auto removed = itemsOf<ModelFile>(result.purged)) {
      foundBigFiles = std::move(*removed);
    }
    size = result.freed;
    break;
  }
  case SanitizerKind::applications: {
    QLog("----> found application have " + std::to_string(foundApps.size()) + " elements");
    const PurgeResult result = cleaner->purge(toPurge, Found(foundApps), dispatchWorkItem);
    if (auto removed = setOf<Application>(result.purged)) {
      foundApps = std::move(*removed);
    }
    size = result.freed;
    break;
  }
  case SanitizerKind::languages: {
    QLog("---> found langs have " + std::to_string(foundLangs.size()) + " elements");
    const PurgeResult result = cleaner->purge(toPurge, Found(foundLangs), dispatchWorkItem);
    if (auto removed = setOf<Language>(result.purged)) {
      foundLangs = std::move(*removed);
    }
    size = result.freed;
    break;
  }
  case SanitizerKind::memory:
    QLog("---> Clean Memory ");
    // The memory kind calls the purge without arguments, and its result becomes size directly;
    // found is then cleared below.
    size = cleaner->purge();
    break;
  case SanitizerKind::folders: {
    // Moved, not copied: a request's keys fill `found` too, and it is replaced below anyway.
    const PurgeResult result = cleaner->purge(toPurge, Found(std::move(found)), dispatchWorkItem);
    // Without a per-folder breakdown found becomes empty; returning here skips the clear below, so
    // the bytes freed per folder stay for the reply.
    const SizeDictionary* freed = result.freedPerFolder();
    found = freed != nullptr ? *freed : SizeDictionary{};
    size = result.freed;
    return size;
  }
  }
  // The sections the request named are what to purge, not what was removed: the other kinds
  // keep what they removed in their own field, and a purge run stores no section of theirs.
  found.clear();
  return size;
}

nlohmann::json ScanSubGroup::asDictionary() const {
  nlohmann::json sections = nlohmann::json::array();
  // Without a binding the reply has no sections, only the name and size.
  if (!binding_) {
    QLog("Sanitizer not set:%@", describe(found));
  } else {
    switch (binding_->kind) {
    case SanitizerKind::duplicates:
      appendSections(sections, foundDups);
      break;
    case SanitizerKind::bigFiles:
      appendSections(sections, foundBigFiles);
      break;
    case SanitizerKind::applications:
      // An application without a name has nothing to show; its bytes still count in the size.
      for (const auto& application : foundApps) {
        if (application && application->name.value_or("") != "") {
          sections.push_back(application->asDictionary());
        }
      }
      break;
    case SanitizerKind::languages:
      appendSections(sections, foundLangs);
      break;
    case SanitizerKind::memory:
    case SanitizerKind::folders:
      // Each section becomes an object of its path text and its bytes, in the dictionary's order.
      for (const auto& [key, bytes] : found) {
        sections.push_back({{std::string(Key::sectionName), wire::pathText(key)},
                            {std::string(Key::sectionSize), bytes}});
      }
      break;
    }
  }
  return {{std::string(Key::submoduleName), rawValue(name)},
          {std::string(Key::submoduleSize), size},
          {std::string(Key::sections), std::move(sections)}};
}

// The record keeps the name, size, user, path and every found field, but not the binding, cleaner,
// toPurge or per-run settings, so a restored sub-group has to be bound again by its name.
ScanSubGroupRecord ScanSubGroup::record() const {
  ScanSubGroupRecord record;
  record.name = name;
  record.size = size;
  record.userName = userName;
  record.path = path;
  record.found = SectionMap(found.begin(), found.end());
  record.foundLangs = foundLangs;
  record.foundApps = foundApps;
  record.foundDups = foundDups;
  record.foundBigFiles = foundBigFiles;
  return record;
}

std::string ScanSubGroup::description() const {
  return "<ScanSubGroup: " + std::string(rawValue(name)) + ", " + std::to_string(size) + " bytes>";
}

} // namespace lmr
