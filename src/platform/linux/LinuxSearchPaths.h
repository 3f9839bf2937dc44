#pragma once

#include "platform/ProcessIdentity.h"
#include "platform/SearchPaths.h"

#include <memory>

namespace lmr::platform {

// The macOS folder layout, rebuilt under the file-system root: the user domain below the
// process's home folder (root's is "/var/root"), the local domain below "/", the network domain
// below "/Network" and the system domain below "/System".
class LinuxSearchPaths final : public SearchPaths {
public:
  explicit LinuxSearchPaths(std::shared_ptr<const ProcessIdentity> identity);
  std::vector<URL> urls(SearchPathDirectory directory, unsigned domains) const override;

private:
  std::shared_ptr<const ProcessIdentity> identity_;
};

} // namespace lmr::platform
