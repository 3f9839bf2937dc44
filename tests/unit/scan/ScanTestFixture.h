#pragma once

#include "platform/Platform.h"
#include "platform/linux/LinuxSearchPaths.h"
#include "scan/ScanGroup.h"
#include "scan/ScanSubGroup.h"
#include "support/FakeFileSystem.h"
#include "support/FakeHostMemory.h"
#include "support/FakePhotosApplication.h"
#include "support/FakeProcessIdentity.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScopedPlatform.h"
#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lmr::test {

// The scan groups against a sandbox root laid out as macOS lays out its disk: the real search
// paths under it, the daemon's identity (root), the file system behind its fault-injecting
// fake, and fakes of the host memory and of the Photos application. The log file lies in the
// root, so a test can capture it.
class ScanTest : public testing::Test {
protected:
  ScanTest() {
    auto& current = platform::Platform::current();
    current.fileSystem = fileSystem_;
    current.hostMemory = hostMemory_;
    current.photosApplication = photos_;
    platform_.setProcessIdentity(identity_);
    platform_.setSearchPaths(std::make_shared<platform::LinuxSearchPaths>(identity_));
  }

  // Whether a process logs is decided at its first line: a test that reads the log makes its
  // capture before anything is logged (ctest runs each test in a process of its own).
  std::unique_ptr<LogCapture> captureLog() const {
    return std::make_unique<LogCapture>(sandbox_.directory());
  }

  SandboxRoot sandbox_;
  ScopedRoot scopedRoot_{sandbox_.path()};
  ScopedPlatform platform_;
  std::shared_ptr<FakeProcessIdentity> identity_ =
      std::make_shared<FakeProcessIdentity>("root", sandbox_.folderURL("var/root"), "LMRd");
  std::shared_ptr<FakeFileSystem> fileSystem_ = std::make_shared<FakeFileSystem>();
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
