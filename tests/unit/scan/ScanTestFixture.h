#pragma once

#include "platform/Platform.h"
#include "scan/ScanGroup.h"
#include "scan/ScanSubGroup.h"
#include "support/FakeHostMemory.h"
#include "support/FakePhotosApplication.h"
#include "support/SandboxTest.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lmr::test {

// The scan groups in a sandbox root (see SandboxTest), with fakes of the host memory and of the
// Photos application.
class ScanTest : public SandboxTest {
protected:
  ScanTest() {
    auto& current = platform::Platform::current();
    current.hostMemory = hostMemory_;
    current.photosApplication = photos_;
  }

  std::shared_ptr<FakeHostMemory> hostMemory_ = std::make_shared<FakeHostMemory>();
  std::shared_ptr<FakePhotosApplication> photos_ = std::make_shared<FakePhotosApplication>();
};

// The names of the sub-groups, in order.
inline std::vector<IPCShared::ScanSubGroupName>
namesOf(const std::vector<std::shared_ptr<ScanSubGroup>>& subgroups) {
  std::vector<IPCShared::ScanSubGroupName> names;
  for (const auto& subgroup : subgroups) {
    names.push_back(subgroup->name);
  }
  return names;
}

} // namespace lmr::test
