#pragma once

#include "platform/Metadata.h"
#include "platform/PropertyList.h"
#include "platform/TypeIdentifiers.h"

#include <memory>

namespace lmr::platform {

// statx for sizes and times, the type table for the content type, and an application's
// Contents/Info.plist for its version.
class LinuxMetadata final : public Metadata {
public:
  LinuxMetadata(std::shared_ptr<const TypeIdentifiers> types,
                std::shared_ptr<const PropertyList> propertyLists);
  std::optional<MetadataItem> item(const URL& url) const override;
  std::optional<MetadataItem> examinedItem(std::string_view path,
                                           const FileStatus& status) const override;
  std::optional<MetadataItem> walkedItem(std::string_view path,
                                         const FileStatus& status) const override;

private:
  std::shared_ptr<const TypeIdentifiers> types_;
  std::shared_ptr<const PropertyList> propertyLists_;
};

} // namespace lmr::platform
