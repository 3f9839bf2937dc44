#pragma once

#include "platform/Platform.h"
#include "support/FakeBundle.h"
#include "support/FakeDigest.h"
#include "support/FakeFileSystem.h"
#include "support/FakeMetadata.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakePropertyList.h"
#include "support/FakeSearchPaths.h"
#include "support/FakeTypeIdentifiers.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/ScopedRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lmr::test {

// Real files in a temporary root, every seam the models use replaced by its fake (which passes
// through to the real implementation unless told otherwise), and the log file placed inside
// the root so that a test can capture it.
class ModelsTest : public testing::Test {
protected:
  ModelsTest() {
    auto& current = platform::Platform::current();
    current.fileSystem = fileSystem_;
    current.digest = digest_;
    current.metadata = metadata_;
    current.propertyList = propertyList_;
    current.typeIdentifiers = types_;
    current.bundle = bundle_;
    auto searchPaths = std::make_shared<FakeSearchPaths>();
    searchPaths->set(platform::SearchPathDirectory::applicationSupport, platform::localDomainMask,
                     {URL::fileURL(root_.path("Library/Application Support"), true)});
    platform_.setSearchPaths(searchPaths);
    platform_.setProcessIdentity(std::make_shared<FakeProcessIdentity>(
        "root", URL::fileURL(root_.path("var/root"), true), "LMRd"));
  }

  // Whether a process logs is decided at its first line: a test that reads the log makes its
  // capture before anything is logged (ctest runs each test in a process of its own).
  std::unique_ptr<LogCapture> captureLog() const { return std::make_unique<LogCapture>(root_); }

  URL fileURL(const std::string& relative, bool isDirectory = false) const {
    return URL::fileURL(root_.path(relative), isDirectory);
  }

  TempDir root_;
  ScopedRoot scopedRoot_{root_.path()};
  ScopedPlatform platform_;
  std::shared_ptr<FakeFileSystem> fileSystem_ = std::make_shared<FakeFileSystem>();
  std::shared_ptr<FakeDigest> digest_ = std::make_shared<FakeDigest>();
  std::shared_ptr<FakeMetadata> metadata_ = std::make_shared<FakeMetadata>();
  std::shared_ptr<FakePropertyList> propertyList_ = std::make_shared<FakePropertyList>();
  std::shared_ptr<FakeTypeIdentifiers> types_ = std::make_shared<FakeTypeIdentifiers>();
  std::shared_ptr<FakeBundle> bundle_ = std::make_shared<FakeBundle>();
};

} // namespace lmr::test
