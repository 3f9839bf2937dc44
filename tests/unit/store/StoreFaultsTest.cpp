// A store write that meets a full disk, a read-only file or an I/O error fails that call only:
// its changes are rolled back, the failure is logged and thrown to the caller, and the next call
// uses the store again.

#include "support/StoreFaults.h"
#include "StoreTestFixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lmr {
namespace {

using test::failureMessageOf;
using test::rowsOf;
using test::StoreFaults;
using Fault = StoreFaults::Fault;

struct FaultCase {
  const char* name;
  Fault fault;
};

void PrintTo(const FaultCase& fault, std::ostream* stream) {
  *stream << fault.name;
}

class StoreWriteFaultTest : public test::StoreFileTest,
                            public testing::WithParamInterface<FaultCase> {
protected:
  std::size_t eventCount(LMRData& store) {
    return store.read(LMRData::entityNames.reportedEvents).size();
  }

  StoreFaults faults_;
};

TEST_P(StoreWriteFaultTest, FailsTheOneCallAndTheNextCallWorks) {
  const auto log = captureLog();
  LMRData store;
  store.addEvent(Date{1}, "before", "c", "n");
  store.getCleanHistory();

  faults_.set(GetParam().fault);
  const std::string message =
      failureMessageOf([&] { store.addEvent(Date{2}, "during", "c", "n"); });
  faults_.set(Fault::none);

  EXPECT_TRUE(message.starts_with("Can't context save ")) << message;
  EXPECT_EQ(eventCount(store), 1U) << "the failed call left a row behind";
  store.addEvent(Date{3}, "after", "c", "n");
  const auto events = rowsOf<MOReportedEvents>(store.read(LMRData::entityNames.reportedEvents));
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[1].action, "after");
  EXPECT_TRUE(log->contains("Store failure: " + message));
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreWriteFaultTest,
                         testing::Values(FaultCase{"DiskFull", Fault::diskFull},
                                         FaultCase{"ReadOnly", Fault::readOnly},
                                         FaultCase{"IOError", Fault::ioError}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreWriteFaultTest, AStoreThatCannotBeOpenedFailsUntilItCan) {
  faults_.set(Fault::cannotOpen);
  const std::string message = failureMessageOf([] { LMRData store; });
  faults_.set(Fault::none);

  EXPECT_TRUE(message.starts_with("Error migration store: ")) << message;
  LMRData store;
  store.addEvent(Date{1}, "a", "c", "n");
  EXPECT_EQ(eventCount(store), 1U);
}

} // namespace
} // namespace lmr
