/*
 * Converts between the store's in-memory values and SQLite parameters and columns. Byte counts are
 * clamped to the signed range, absent optionals are bound as NULL, and NULL text and date columns
 * are read back as empty optionals.
 */
#include "store/SqlValues.h"

#include <SQLiteCpp/Column.h>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace lmr::store {

std::int64_t storedSize(std::uint64_t bytes) {
  // For example, 2^64 - 1 bytes is stored as 9223372036854775807, the same as 2^63 bytes. Any
  // count up to that value is stored unchanged.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(bytes > largest ? largest : bytes);
}

std::int64_t saturatingBytes(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Negative inputs are raised to 0 before the add, so -5 and 10 give 10. When the sum overflows,
  // as with the largest value plus 1, the largest value is returned.
  if (__builtin_add_overflow(std::max<std::int64_t>(a, 0), std::max<std::int64_t>(b, 0), &sum)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

void bindText(SQLite::Statement& statement, int index, const std::string& text) {
  statement.bindNoCopy(index, text);
}

void bindText(SQLite::Statement& statement, int index, const std::optional<std::string>& text) {
  if (text) {
    statement.bindNoCopy(index, *text);
  } else {
    statement.bind(index);
  }
}

void bindDate(SQLite::Statement& statement, int index, const std::optional<Date>& date) {
  if (date) {
    statement.bind(index, date->timeIntervalSince1970);
  } else {
    statement.bind(index);
  }
}

void bindValue(SQLite::Statement& statement, int index, const StoreValue& value) {
  std::visit(
      [&](const auto& each) {
        using V = std::decay_t<decltype(each)>;
        // Each alternative of the value maps to one SQL type. The final branch takes whatever
        // alternative remains and binds its timeIntervalSince1970 as a date.
        if constexpr (std::is_same_v<V, std::monostate>) {
          statement.bind(index);
        } else if constexpr (std::is_same_v<V, bool>) {
          statement.bind(index, static_cast<std::int32_t>(each ? 1 : 0));
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          statement.bind(index, static_cast<int64_t>(each));
        } else if constexpr (std::is_same_v<V, double>) {
          statement.bind(index, each);
        } else if constexpr (std::is_same_v<V, std::string>) {
          // The string lives inside value, so value must outlive the statement's run.
          statement.bindNoCopy(index, each);
        } else {
          statement.bind(index, each.timeIntervalSince1970);
        }
      },
      value);
}

std::optional<std::string> textColumn(const SQLite::Statement& statement, int index) {
  const SQLite::Column column = statement.getColumn(index);
  if (column.isNull()) {
    return std::nullopt;
  }
  // The text is copied using its byte count, so the result stays valid after the statement steps
  // on or is reset.
  return std::string(static_cast<const char*>(column.getText()),
                     static_cast<std::size_t>(column.getBytes()));
}

std::optional<Date> dateColumn(const SQLite::Statement& statement, int index) {
  const SQLite::Column column = statement.getColumn(index);
  if (column.isNull()) {
    return std::nullopt;
  }
  return Date{column.getDouble()};
}

std::int64_t integerColumn(const SQLite::Statement& statement, int index) {
  // A NULL column reads as 0 here, because SQLite converts NULL to integer 0. Only textColumn and
  // dateColumn tell NULL apart.
  return statement.getColumn(index).getInt64();
}

double realColumn(const SQLite::Statement& statement, int index) {
  return statement.getColumn(index).getDouble();
}

bool booleanColumn(const SQLite::Statement& statement, int index) {
  // Any nonzero integer reads as true, not only 1.
  return statement.getColumn(index).getInt64() != 0;
}

} // namespace lmr::store
