#pragma once

#include "platform/Bundle.h"

#include <mutex>

namespace lmr::test {

// A bundle folder chosen by the test (for example the source tree's resources/LMRd, or a
// temporary folder), or none for a program without a bundle.
class FakeBundle final : public platform::Bundle {
public:
  explicit FakeBundle(std::optional<URL> folder = std::nullopt) : folder_(std::move(folder)) {}

  void setBundleURL(std::optional<URL> folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
  }
  std::optional<URL> bundleURL() const override {
    std::lock_guard lock(mutex_);
    return folder_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<URL> folder_;
};

} // namespace lmr::test
