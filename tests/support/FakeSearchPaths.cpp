/*
 * Answers search-path queries from a table keyed by directory and single domain.
 */
#include "support/FakeSearchPaths.h"

namespace lmr::test {

void FakeSearchPaths::set(platform::SearchPathDirectory directory,
                          platform::SearchPathDomainMask domain, std::vector<URL> urls) {
  // Setting the same pair again replaces its list.
  answers_[{directory, domain}] = std::move(urls);
}

std::vector<URL> FakeSearchPaths::urls(platform::SearchPathDirectory directory,
                                       unsigned domains) const {
  std::vector<URL> result;
  for (unsigned domain : {platform::userDomainMask, platform::localDomainMask,
                          platform::networkDomainMask, platform::systemDomainMask}) {
    const auto found = answers_.find({directory, domain});
    // Example: with lists set for user and system, a mask of both gives the user URLs first and
    // then the system ones. A domain that was never set adds nothing.
    if ((domains & domain) != 0 && found != answers_.end()) {
      result.insert(result.end(), found->second.begin(), found->second.end());
    }
  }
  return result;
}

} // namespace lmr::test
