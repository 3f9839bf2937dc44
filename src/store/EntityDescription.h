#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace lmr::store {

enum class AttributeType { string, date, integer64, doubleValue, boolean };

struct Attribute {
  std::string_view name;
  AttributeType type;
};

// An entity of the store: its table (named as the entity), its attributes (one column each,
// named as the attribute) and the to-one relationship that holds the member side of its
// parent's to-many relationship (a foreign-key column, named as the relationship).
struct EntityDescription {
  std::string_view name;
  std::vector<Attribute> attributes;
  std::optional<std::string_view> parentKey;

  const Attribute* attribute(std::string_view attributeName) const;
};

// The entity of that name, or none.
const EntityDescription* entityDescription(std::string_view entityName);
const std::vector<EntityDescription>& allEntityDescriptions();

} // namespace lmr::store
