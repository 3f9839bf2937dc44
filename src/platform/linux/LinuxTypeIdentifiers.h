#pragma once

#include "platform/TypeIdentifiers.h"

namespace lmr::platform {

// A fixed extension table and a small conformance graph.
class LinuxTypeIdentifiers final : public TypeIdentifiers {
public:
  std::string typeIdentifier(std::string_view fileName, ItemKind kind) const override;
  bool conformsTo(std::string_view type, std::string_view parent) const override;
};

} // namespace lmr::platform
