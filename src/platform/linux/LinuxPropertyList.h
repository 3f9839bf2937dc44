/*
 * Declares the libplist-backed property-list reader, whose file reads end in the same parse as
 * in-memory bytes.
 */
#pragma once

#include "platform/PropertyList.h"

namespace lmr::platform {

// libplist behind the seam.
class LinuxPropertyList final : public PropertyList {
public:
  std::expected<nlohmann::json, PropertyListError> read(const URL& url) const override;
  std::expected<nlohmann::json, PropertyListError> parse(std::string_view bytes) const override;
};

} // namespace lmr::platform
