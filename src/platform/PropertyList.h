#pragma once

#include "platform/URL.h"
#include <expected>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace lmr::platform {

enum class PropertyListError {
  cannotOpen,      // missing, a link (never followed), or no access
  notARegularFile, // a folder, FIFO or device
  tooLarge,        // over PropertyList::maximumFileSize
  readFailed,
  malformed, // neither an XML nor a binary property list
};

// Text for log lines ("file is too large", ...).
const char* describe(PropertyListError error);

// XML and binary property lists as JSON values: dictionary -> object, array -> array,
// string -> string, integer -> signed integer, real -> number, boolean -> boolean,
// date -> seconds since 1970 (number), data -> binary (json::is_binary()).
class PropertyList {
public:
  static constexpr std::uint64_t maximumFileSize = 10 * 1024 * 1024;

  virtual ~PropertyList() = default;
  // Reads the file at `url`, never following a link, and parses it.
  virtual std::expected<nlohmann::json, PropertyListError> read(const URL& url) const = 0;
  // Parses bytes already in memory (same size limit).
  virtual std::expected<nlohmann::json, PropertyListError> parse(std::string_view bytes) const = 0;
};

} // namespace lmr::platform
