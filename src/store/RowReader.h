#pragma once

#include "store/StoredRow.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lmr {
class Predicate;
}

namespace lmr::store {

class StoreContext;
struct EntityDescription;

// What a fetch asks for: the sort key (an attribute of the entity; none for the order of
// insertion), its direction, how many rows at most (0 or less: all) and the filter.
struct FetchRequest {
  std::optional<std::string_view> sortBy;
  bool ascending = true;
  int fetchLimit = 0;
  const Predicate* predicate = nullptr;
};

// Fetches rows with the members of their to-many relationships, through the context, so that
// pending changes are seen. Rows of equal sort keys come in the order they were inserted (in
// reverse when descending). Throws std::exception on any failure.
class RowReader {
public:
  explicit RowReader(StoreContext& context) : context_(context) {}

  std::vector<StoredRow> fetch(const EntityDescription& entity, const FetchRequest& request);
  std::vector<MOScanGroup> scanGroups(const FetchRequest& request);
  // The first cleaning-history row in the order of insertion, as its live handle.
  std::shared_ptr<MOCleanHistory> firstCleanHistory();
  // The last preferences row in the order of insertion, and its identity.
  std::optional<std::pair<ObjectID, MOPreferences>> lastPreferences();

private:
  template <class Row>
  std::vector<Row> select(const EntityDescription& entity, const FetchRequest& request);
  template <class Row>
  std::vector<Row> children(std::string_view entity, std::string_view parentKey, ObjectID parent);
  template <class Row>
  std::vector<StoredRow> fetchAs(const EntityDescription& entity, const FetchRequest& request);

  // The parents of one sub-group with their members, in one query.
  template <class Parent, class Member>
  std::vector<Parent> parentsWithMembers(std::string_view parentEntity,
                                         std::string_view subGroupKey,
                                         std::string_view memberEntity, std::string_view memberKey,
                                         std::vector<Member> Parent::*members, ObjectID subGroup);

  void loadSubGroups(MOScanGroup& group);
  void loadItems(MOScanSubGroup& subGroup);
  void loadDuplicates(MOScanSubGroup& subGroup);
  void loadLanguages(MOScanSubGroup& subGroup);
  void loadMembers(MOScanGroup& row) { loadSubGroups(row); }
  void loadMembers(MOScanSubGroup& row) { loadItems(row); }
  void loadMembers(MODuplicates& row);
  void loadMembers(MOLanguage& row);
  void loadMembers(MOBackgroundScanResults& row);
  template <class Row> void loadMembers(Row&) {}

  StoreContext& context_;
};

} // namespace lmr::store
