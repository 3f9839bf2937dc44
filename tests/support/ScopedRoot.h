#pragma once

#include "platform/FileSystemRoot.h"

#include <string>
#include <string_view>

namespace lmr::test {

// Puts the file-system root at `root` for one test and restores the previous one.
class ScopedRoot {
public:
  explicit ScopedRoot(std::string_view root) : saved_(platform::FileSystemRoot::prefix()) {
    platform::FileSystemRoot::setForTesting(root);
  }
  ~ScopedRoot() { platform::FileSystemRoot::setForTesting(saved_); }
  ScopedRoot(const ScopedRoot&) = delete;
  ScopedRoot& operator=(const ScopedRoot&) = delete;

private:
  std::string saved_;
};

} // namespace lmr::test
