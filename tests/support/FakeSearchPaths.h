#pragma once

#include "platform/SearchPaths.h"

#include <map>
#include <utility>
#include <vector>

namespace lmr::test {

// Search paths answered from a table the test fills: each directory and single domain has a
// list; a mask gathers the lists of its domains in the order user, local, network, system.
class FakeSearchPaths final : public platform::SearchPaths {
public:
  void set(platform::SearchPathDirectory directory, platform::SearchPathDomainMask domain,
           std::vector<URL> urls);
  std::vector<URL> urls(platform::SearchPathDirectory directory, unsigned domains) const override;

private:
  std::map<std::pair<platform::SearchPathDirectory, unsigned>, std::vector<URL>> answers_;
};

} // namespace lmr::test
