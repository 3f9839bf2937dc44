#pragma once

#include "platform/URL.h"

#include <vector>

namespace lmr::platform {

enum class SearchPathDirectory {
  applicationSupport,
  library,
  caches,
  trash,
  pictures,
  allApplications,
  users,
};

// Domains, combinable as a mask like the target system's search-path domains.
enum SearchPathDomainMask : unsigned {
  userDomainMask = 1,
  localDomainMask = 2,
  networkDomainMask = 4,
  systemDomainMask = 8,
  allDomainsMask = 0x0ffff,
};

// The platform's standard folders, answered as the target system answers them (same folders,
// names and order), with every fixed location under the file-system root. Folders are
// directory URLs; nothing is checked for existence.
class SearchPaths {
public:
  virtual ~SearchPaths() = default;
  virtual std::vector<URL> urls(SearchPathDirectory directory, unsigned domains) const = 0;
};

} // namespace lmr::platform
