#pragma once

#include "platform/Platform.h"
#include "platform/linux/LinuxSearchPaths.h"
#include "support/FakeFileSystem.h"
#include "support/FakeProcessIdentity.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScopedPlatform.h"
#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lmr::test {

// A test against real files in a sandbox root laid out as macOS lays out its disk: the
// file-system root points at it, the real search paths answer under it, the process is the
// daemon (root, home var/root, named "LMRd"), and the file system sits behind its
// fault-injecting fake (which passes through until told otherwise). Every seam is put back when
// the test ends. The log file lies in the root, so a test can capture it at any point.
class SandboxTest : public testing::Test {
protected:
  SandboxTest() {
    platform::Platform::current().fileSystem = fileSystem_;
    platform_.setProcessIdentity(identity_);
    platform_.setSearchPaths(std::make_shared<platform::LinuxSearchPaths>(identity_));
  }

  // Switches logging on until the capture is destroyed, and reads what was logged meanwhile.
  std::unique_ptr<LogCapture> captureLog() const {
    return std::make_unique<LogCapture>(sandbox_.directory());
  }

  // Runs the daemon as another user than root.
  void runAs(const std::string& login) {
    identity_->setLoginName(login);
    identity_->setHomeDirectory(sandbox_.folderURL("Users/" + login));
  }

  SandboxRoot sandbox_;
  ScopedRoot scopedRoot_{sandbox_.path()};
  ScopedPlatform platform_;
  std::shared_ptr<FakeProcessIdentity> identity_ =
      std::make_shared<FakeProcessIdentity>("root", sandbox_.folderURL("var/root"), "LMRd");
  std::shared_ptr<FakeFileSystem> fileSystem_ = std::make_shared<FakeFileSystem>();
};

} // namespace lmr::test
