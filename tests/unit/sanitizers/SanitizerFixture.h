#pragma once

#include "platform/Platform.h"
#include "platform/linux/LinuxSearchPaths.h"
#include "sanitizers/SanitizerResults.h"
#include "support/FakeFileSystem.h"
#include "support/FakeHostMemory.h"
#include "support/FakeProcessIdentity.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScopedPlatform.h"
#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace lmr::test {

// The cleaners against real files: a sandbox root laid out as macOS lays out its disk, the
// real search paths under it, the daemon's identity (root, home var/root), the file system
// behind its fault-injecting fake and the host memory behind its fake. The log file lies in
// the root, so a test can capture it.
class SanitizerTest : public testing::Test {
protected:
  SanitizerTest() {
    auto& current = platform::Platform::current();
    current.fileSystem = fileSystem_;
    current.hostMemory = hostMemory_;
    platform_.setProcessIdentity(identity_);
    platform_.setSearchPaths(std::make_shared<platform::LinuxSearchPaths>(identity_));
  }

  // Whether a process logs is decided at its first line: a test that reads the log makes its
  // capture before anything is logged (ctest runs each test in a process of its own).
  std::unique_ptr<LogCapture> captureLog() const {
    return std::make_unique<LogCapture>(sandbox_.directory());
  }

  // Runs the daemon as another user than root.
  void runAs(const std::string& login) {
    identity_->setLoginName(login);
    identity_->setHomeDirectory(sandbox_.folderURL("Users/" + login));
  }

  static SizeDictionary
  sizes(std::initializer_list<std::pair<const std::string, std::uint64_t>> entries) {
    return SizeDictionary(entries);
  }

  SandboxRoot sandbox_;
  ScopedRoot scopedRoot_{sandbox_.path()};
  ScopedPlatform platform_;
  std::shared_ptr<FakeProcessIdentity> identity_ =
      std::make_shared<FakeProcessIdentity>("root", sandbox_.folderURL("var/root"), "LMRd");
  std::shared_ptr<FakeFileSystem> fileSystem_ = std::make_shared<FakeFileSystem>();
  std::shared_ptr<FakeHostMemory> hostMemory_ = std::make_shared<FakeHostMemory>();
};

} // namespace lmr::test
