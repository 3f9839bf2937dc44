#pragma once

#include "platform/PropertyList.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lmr::test {

// The real reader, except for chosen paths: those fail with a chosen error. Counts the reads of
// each path.
class FakePropertyList final : public platform::PropertyList {
public:
  explicit FakePropertyList(std::shared_ptr<platform::PropertyList> real = nullptr);

  // `path` is matched exactly against URL::path().
  void fail(const std::string& path,
            platform::PropertyListError error = platform::PropertyListError::cannotOpen);
  int readCount(const std::string& path) const;

  std::expected<nlohmann::json, platform::PropertyListError> read(const URL& url) const override;
  std::expected<nlohmann::json, platform::PropertyListError>
  parse(std::string_view bytes) const override;

private:
  std::shared_ptr<platform::PropertyList> real_;
  mutable std::mutex mutex_;
  std::map<std::string, platform::PropertyListError> failures_;
  mutable std::map<std::string, int> reads_;
};

} // namespace lmr::test
