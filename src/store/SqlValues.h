#pragma once

#include "models/Date.h"
#include "store/StoreValue.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

// Moving values between the rows and SQL parameters and columns. Dates are seconds since 1970
// (REAL); Booleans are 0 and 1.
namespace lmr::store {

// Byte counts are unsigned in memory and signed 64-bit in the file: a count that does not fit
// is stored as the largest signed value, so that no stored size is ever negative.
std::int64_t storedSize(std::uint64_t bytes);
// The sum of two stored sizes, held at the largest signed value; a negative size (which only a
// file changed by hand can hold) counts 0.
std::int64_t saturatingBytes(std::int64_t a, std::int64_t b);

// The text parameters are bound without a copy: the caller keeps the strings alive until the
// statement has run.
void bindText(SQLite::Statement& statement, int index, const std::string& text);
void bindText(SQLite::Statement& statement, int index, const std::optional<std::string>& text);
void bindDate(SQLite::Statement& statement, int index, const std::optional<Date>& date);
void bindValue(SQLite::Statement& statement, int index, const StoreValue& value);

std::optional<std::string> textColumn(const SQLite::Statement& statement, int index);
std::optional<Date> dateColumn(const SQLite::Statement& statement, int index);
std::int64_t integerColumn(const SQLite::Statement& statement, int index);
double realColumn(const SQLite::Statement& statement, int index);
bool booleanColumn(const SQLite::Statement& statement, int index);

} // namespace lmr::store
