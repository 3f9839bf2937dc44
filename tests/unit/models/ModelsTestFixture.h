#pragma once

#include "platform/Platform.h"
#include "support/FakeBundle.h"
#include "support/FakeDigest.h"
#include "support/FakeMetadata.h"
#include "support/FakePropertyList.h"
#include "support/FakeTypeIdentifiers.h"
#include "support/SandboxTest.h"

#include <memory>
#include <string>

namespace lmr::test {

// The models in a sandbox root (see SandboxTest), every other seam they use replaced by its fake
// (which passes through to the real implementation unless told otherwise).
class ModelsTest : public SandboxTest {
protected:
  ModelsTest() {
    auto& current = platform::Platform::current();
    current.digest = digest_;
    current.metadata = metadata_;
    current.propertyList = propertyList_;
    current.typeIdentifiers = types_;
    current.bundle = bundle_;
  }

  URL fileURL(const std::string& relative, bool isDirectory = false) const {
    return URL::fileURL(root_.path(relative), isDirectory);
  }

  // The sandbox, by the name these tests know it by.
  const SandboxRoot& root_ = sandbox_;
  std::shared_ptr<FakeDigest> digest_ = std::make_shared<FakeDigest>();
  std::shared_ptr<FakeMetadata> metadata_ = std::make_shared<FakeMetadata>();
  std::shared_ptr<FakePropertyList> propertyList_ = std::make_shared<FakePropertyList>();
  std::shared_ptr<FakeTypeIdentifiers> types_ = std::make_shared<FakeTypeIdentifiers>();
  std::shared_ptr<FakeBundle> bundle_ = std::make_shared<FakeBundle>();
};

} // namespace lmr::test
