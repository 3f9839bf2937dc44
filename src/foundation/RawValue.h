#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace lmr {

// Enumerations with a text raw value declare `rawValueTable(E)` returning their cases and raw
// values in declared order; rawValue and fromRawValue then work for them. Matching is exact
// and case-sensitive, in declared order.
template <class E>
concept HasRawValueTable = requires(E value) {
  rawValueTable(value);
};

template <HasRawValueTable E> constexpr std::string_view rawValue(E value) {
  for (const auto& [each, text] : rawValueTable(E{})) {
    if (each == value) {
      return text;
    }
  }
  return {};
}

template <HasRawValueTable E> constexpr std::optional<E> fromRawValue(std::string_view text) {
  for (const auto& [each, raw] : rawValueTable(E{})) {
    if (raw == text) {
      return each;
    }
  }
  return std::nullopt;
}

template <HasRawValueTable E> constexpr auto allCases() {
  constexpr auto table = rawValueTable(E{});
  std::array<E, table.size()> cases{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    cases[i] = table[i].first;
  }
  return cases;
}

template <class E, std::size_t N>
using RawValueTable = std::array<std::pair<E, std::string_view>, N>;

} // namespace lmr
