/*
 * Groups files of identical content into sets and turns them into reply sections. A set begins
 * from one file. A later file joins only when its SHA-256 matches that of the first member. A path
 * index built once over all sets lets a purge map each named file back to its set.
 */
#include "models/ModelDuplicate.h"

#include "foundation/RemoteMessageKey.h"
#include "models/WireValue.h"
#include "platform/Unicode.h"

namespace lmr {

namespace Key = RemoteMessageKey::ScanResults;

// The members are initialized in declaration order (name, size, then dups), so the name and size
// are read from `file` before it is moved into `dups`.
ModelDuplicate::ModelDuplicate(std::shared_ptr<ModelFile> file)
    : name(file->fileName), size(file->fileSize), dups{std::move(file)} {}

ModelDuplicate::ModelDuplicate(std::string name) : name(std::move(name)) {}

bool ModelDuplicate::add(const std::shared_ptr<ModelFile>& file) {
  if (dups.empty() || !file) {
    return false;
  }
  ModelFile& first = *dups.front();
  // The first member's digest is cached in `fileHash`. If it cannot be read, the field stays
  // empty, and the check below then rejects every offer.
  if (!first.fileHash) {
    first.fileHash = first.contentDigest();
  }
  file->fileHash = file->contentDigest();
  if (!first.fileHash || !file->fileHash || *first.fileHash != *file->fileHash) {
    return false;
  }
  dups.push_back(file);
  return true;
}

FileType ModelDuplicate::duplicateType() const {
  return dups.empty() ? FileType::documents : dups.front()->fileType;
}

ModelDuplicate::SetsByMember
ModelDuplicate::byMember(const std::vector<std::shared_ptr<ModelDuplicate>>& duplicates) {
  SetsByMember sets;
  for (const auto& duplicate : duplicates) {
    for (const auto& member : duplicate->dups) {
      // `emplace` does not overwrite an existing key, so a path that is already indexed keeps the
      // set that was seen first.
      sets.emplace(member->fileURL.path(), duplicate);
    }
  }
  return sets;
}

std::shared_ptr<ModelDuplicate> ModelDuplicate::find(const SetsByMember& sets, const URL& file) {
  const auto set = sets.find(file.path());
  return set == sets.end() ? nullptr : set->second;
}

nlohmann::json ModelDuplicate::asDictionary() const {
  nlohmann::json members = nlohmann::json::array();
  for (const auto& member : dups) {
    // Member paths go out as found, without standardization, so they match the keys that
    // `byMember` indexes.
    members.push_back(
        {{std::string(Key::Duplicates::filePath), wire::pathText(member->fileURL.path())},
         {std::string(Key::Duplicates::fileSize), member->fileSize},
         {std::string(Key::Duplicates::lastOpen), member->lastOpen.timeIntervalSince1970}});
  }
  return {{std::string(Key::sectionName), wire::nameText(name)},
          {std::string(Key::sectionSize), size},
          {std::string(Key::duplicates), std::move(members)}};
}

// Two sets with names that are canonically equal count as one set in a SharedSet, even when their
// members differ.
bool ModelDuplicate::operator==(const ModelDuplicate& other) const {
  return unicode::canonicallyEqual(name, other.name);
}

std::size_t ModelDuplicate::hash() const {
  return unicode::canonicalHash(name);
}

std::string ModelDuplicate::description() const {
  return "Name = " + name + ", Size = " + std::to_string(size) +
         ", Files = " + std::to_string(dups.size());
}

} // namespace lmr
