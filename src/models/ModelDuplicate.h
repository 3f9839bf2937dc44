#pragma once

#include "models/FileType.h"
#include "models/ModelFile.h"
#include "platform/URL.h"
#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lmr {

// A set of files with identical contents: the file it was created from first, the others in
// the order they joined. Shared by reference.
class ModelDuplicate {
public:
  // A set holding only `file`, named after it and of its size.
  explicit ModelDuplicate(std::shared_ptr<ModelFile> file);
  // An empty set of size 0, for the store to fill.
  explicit ModelDuplicate(std::string name);

  // Offers a file of the set's size: it joins when its content digest equals the first
  // member's. A file whose content cannot be read never joins, and a set whose first member
  // cannot be read accepts nothing. The offered file is read at every offer; the first member
  // only until it has a digest.
  bool add(const std::shared_ptr<ModelFile>& file);

  // The kind of the first member; documents for a set without members.
  FileType duplicateType() const;

  // The sets by the paths of their members (not standardized, under canonical equivalence), a
  // path held by several going to the first: made once, so that a purge naming many keys finds
  // each at once.
  using SetsByMember = unicode::CanonicalMap<std::shared_ptr<ModelDuplicate>>;
  static SetsByMember byMember(const std::vector<std::shared_ptr<ModelDuplicate>>& duplicates);
  // The first set holding a member at exactly `file`'s path, or none.
  static std::shared_ptr<ModelDuplicate> find(const SetsByMember& sets, const URL& file);

  // The reply section: "sectionName", "sectionSize" (one file's size) and "duplicates".
  nlohmann::json asDictionary() const;

  // Identity is the name alone, compared under canonical Unicode equivalence.
  bool operator==(const ModelDuplicate& other) const;
  std::size_t hash() const;
  std::string description() const;

  std::string name;
  std::uint64_t size = 0;
  std::vector<std::shared_ptr<ModelFile>> dups;
};

} // namespace lmr
