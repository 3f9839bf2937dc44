#pragma once

#include "store/StoreValue.h"

#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Statement;
}

namespace lmr {

namespace store {
struct EntityDescription;
}

// A filter of the generic reads: comparisons of an attribute with a value, all of which must
// hold. The attribute names are checked against the entity when the read runs (an unknown one
// fails the read); the values always reach the database as bound parameters. Comparing with
// no value (std::monostate) asks whether the attribute is empty.
class Predicate {
public:
  enum class Operator { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

  struct Comparison {
    std::string attribute;
    Operator op = Operator::equal;
    StoreValue value;
  };

  static Predicate compare(std::string attribute, Operator op, StoreValue value);
  // "attribute = value"
  static Predicate equal(std::string attribute, StoreValue value);
  // "attribute > value"
  static Predicate greaterThan(std::string attribute, StoreValue value);

  // Both must hold; the comparisons keep their order.
  Predicate operator&&(const Predicate& other) const;

  const std::vector<Comparison>& comparisons() const { return comparisons_; }

  // The SQL condition for `entity`, with one "?" per value that is not empty. Throws
  // std::invalid_argument for an attribute the entity does not have or an ordering against no
  // value.
  std::string sql(const store::EntityDescription& entity) const;
  // Binds the values in the order of sql(), from parameter `first` on; gives the next index.
  int bind(SQLite::Statement& statement, int first) const;

private:
  std::vector<Comparison> comparisons_;
};

} // namespace lmr
