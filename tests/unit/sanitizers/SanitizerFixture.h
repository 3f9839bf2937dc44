#pragma once

#include "platform/Platform.h"
#include "sanitizers/SanitizerResults.h"
#include "support/FakeHostMemory.h"
#include "support/SandboxTest.h"

#include <memory>
#include <string>
#include <string_view>

namespace lmr::test {

// The cleaners in a sandbox root (see SandboxTest), with the host memory behind its fake.
class SanitizerTest : public SandboxTest {
protected:
  SanitizerTest() { platform::Platform::current().hostMemory = hostMemory_; }

  static SizeDictionary
  sizes(std::initializer_list<std::pair<const std::string, std::uint64_t>> entries) {
    return SizeDictionary(entries);
  }

  std::shared_ptr<FakeHostMemory> hostMemory_ = std::make_shared<FakeHostMemory>();
};

} // namespace lmr::test
