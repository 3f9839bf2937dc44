#pragma once

#include <memory>

namespace lmr::platform {

class SearchPaths;
class ProcessIdentity;

// The seams of the process. Classes whose constructors are fixed reach the platform through
// Platform::current(); it starts out with the Linux implementations, and a test replaces the
// seams it fakes (tests/support has a scoped override that puts the old ones back).
struct Platform {
  std::shared_ptr<SearchPaths> searchPaths;
  std::shared_ptr<ProcessIdentity> processIdentity;

  static Platform& current();
  // The real implementations of every seam.
  static Platform linux();
};

} // namespace lmr::platform
