/*
 * Holds the fixed table that maps each protocol method to its peer rule and handler. A method's
 * row is found by indexing the table with the method's numeric value. A compile-time check proves
 * there is exactly one row per method, in declared order, with each row at the index of its
 * method's value. routeOf therefore needs no search.
 */
#include "daemon/RequestTable.h"

#include <array>
#include <cstddef>

namespace lmr {

namespace {

using M = RemoteMessageMethod;
namespace may = peerRule;

// In the order of RemoteMessageMethod, one row per method.
constexpr std::array routes{
    RequestRoute{M::reportEvent, may::anyone, requests::reportEvent},
    RequestRoute{M::getPreferences, may::anyone, requests::getPreferences},
    RequestRoute{M::updatePreferences, may::trusted, requests::updatePreferences},
    RequestRoute{M::preferences, may::anyone, requests::notImplemented},
    RequestRoute{M::backgroundScan, may::anyone, requests::notImplemented},
    RequestRoute{M::getBackgroundScanResults, may::trustedOrConsoleUser,
                 requests::getBackgroundScanResults},
    RequestRoute{M::userLanguages, may::anyone, requests::notImplemented},
    RequestRoute{M::backgroundScanResults, may::anyone, requests::notImplemented},
    RequestRoute{M::getCleaningHistory, may::anyone, requests::getCleaningHistory},
    RequestRoute{M::cleaningHistory, may::anyone, requests::notImplemented},
    RequestRoute{M::scan, may::scanWithinOwnAccount, requests::scan},
    RequestRoute{M::cancelScan, may::cancelOfOwnScan, requests::cancelScan},
    RequestRoute{M::scanResults, may::anyone, requests::notImplemented},
    RequestRoute{M::purge, may::purgeWithinOwnAccount, requests::purge},
    RequestRoute{M::cancelPurge, may::cancelOfOwnPurge, requests::cancelPurge},
    RequestRoute{M::purgeResults, may::anyone, requests::notImplemented},
    RequestRoute{M::quit, may::anyone, requests::quit},
    RequestRoute{M::shutdown, may::trusted, requests::shutdown},
};

// Fails if a row is missing or extra, if a row is out of allCases order, or if a method's value
// differs from its position. For example, a method appended to the enum without a row fails the
// size test.
constexpr bool oneRowPerMethodInOrder() {
  if (routes.size() != allCases<M>().size()) {
    return false;
  }
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (routes[i].method != allCases<M>()[i] || static_cast<std::size_t>(routes[i].method) != i) {
      return false;
    }
  }
  return true;
}
// Evaluated at compile time, so a mismatched table stops the build rather than misrouting a
// request.
static_assert(oneRowPerMethodInOrder(), "the table has one row per method, in declared order");

} // namespace

const RequestRoute& routeOf(RemoteMessageMethod method) {
  // Valid for every method value, because the static_assert ties each value to the row at that
  // index.
  return routes[static_cast<std::size_t>(method)];
}

} // namespace lmr
