/*
 * Turns a Predicate's comparisons into an SQL condition and binds their values, keeping the two in
 * step. sql() resolves each attribute through the entity description and joins the comparisons
 * with AND. bind() walks the same list in the same order, so the n-th "?" receives the n-th
 * non-empty value. An empty value becomes IS NULL or IS NOT NULL with no placeholder, which is why
 * bind() skips it.
 */
#include "store/Predicate.h"

#include "store/EntityDescription.h"
#include "store/SqlValues.h"

#include <stdexcept>
#include <utility>

namespace lmr {

namespace {

std::string_view sqlOperator(Predicate::Operator op) {
  switch (op) {
  case Predicate::Operator::equal:
    return " = ?";
  case Predicate::Operator::notEqual:
    return " <> ?";
  case Predicate::Operator::less:
    return " < ?";
  case Predicate::Operator::lessOrEqual:
    return " <= ?";
  case Predicate::Operator::greater:
    return " > ?";
  case Predicate::Operator::greaterOrEqual:
    return " >= ?";
  }
  // Reached only for an Operator value outside the enumerators.
  return " = ?";
}

bool isEmpty(const StoreValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

} // namespace

Predicate Predicate::compare(std::string attribute, Operator op, StoreValue value) {
  Predicate predicate;
  predicate.comparisons_.push_back({std::move(attribute), op, std::move(value)});
  return predicate;
}

Predicate Predicate::equal(std::string attribute, StoreValue value) {
  return compare(std::move(attribute), Operator::equal, std::move(value));
}

Predicate Predicate::greaterThan(std::string attribute, StoreValue value) {
  return compare(std::move(attribute), Operator::greater, std::move(value));
}

// Copies this predicate and appends the other's comparisons, so a && b yields a's conditions
// first, then b's.
Predicate Predicate::operator&&(const Predicate& other) const {
  Predicate both = *this;
  both.comparisons_.insert(both.comparisons_.end(), other.comparisons_.begin(),
                           other.comparisons_.end());
  return both;
}

std::string Predicate::sql(const store::EntityDescription& entity) const {
  std::string condition;
  for (const Comparison& each : comparisons_) {
    const store::Attribute* attribute = entity.attribute(each.attribute);
    if (attribute == nullptr) {
      throw std::invalid_argument(std::string(entity.name) + " has no attribute \"" +
                                  each.attribute + "\"");
    }
    if (!condition.empty()) {
      condition += " AND ";
    }
    // The column name is the entity's own spelling, never the caller's text.
    condition += attribute->name;
    if (!isEmpty(each.value)) {
      condition += sqlOperator(each.op);
    } else if (each.op == Operator::equal) {
      condition += " IS NULL";
    } else if (each.op == Operator::notEqual) {
      condition += " IS NOT NULL";
    } else {
      // Orderings such as < or > have no form against an empty value, so they fail instead of
      // producing SQL.
      throw std::invalid_argument("no value to order \"" + each.attribute + "\" against");
    }
  }
  return condition;
}

// Returns `first` unchanged when every value is empty or there are no comparisons.
int Predicate::bind(SQLite::Statement& statement, int first) const {
  int index = first;
  for (const Comparison& each : comparisons_) {
    if (!isEmpty(each.value)) {
      store::bindValue(statement, index++, each.value);
    }
  }
  return index;
}

} // namespace lmr
