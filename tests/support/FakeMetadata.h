#pragma once

#include "platform/Metadata.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lmr::test {

// The real metadata, except for the paths a test sets: those answer the item given (or none,
// as for a file the index has never seen). Counts the queries.
class FakeMetadata final : public platform::Metadata {
public:
  explicit FakeMetadata(std::shared_ptr<platform::Metadata> real = nullptr);

  // `path` is matched exactly against URL::path().
  void setItem(const std::string& path, std::optional<platform::MetadataItem> item);
  int queryCount() const;
  // Called with the path of every query right before it is answered, outside any lock: where a
  // test changes the tree between a walk and the metadata of what it found.
  void beforeQuery(std::function<void(const std::string& path)> hook);

  std::optional<platform::MetadataItem> item(const URL& url) const override;
  // A path the test set answers its item; every other the real answer from the status.
  std::optional<platform::MetadataItem>
  examinedItem(std::string_view path, const platform::FileStatus& status) const override;
  std::optional<platform::MetadataItem>
  walkedItem(std::string_view path, const platform::FileStatus& status) const override;

private:
  // Counts the query and runs the hook; the item the test set for `path`, if any.
  std::optional<std::optional<platform::MetadataItem>> query(const std::string& path) const;

  std::shared_ptr<platform::Metadata> real_;
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<platform::MetadataItem>> items_;
  mutable int queries_ = 0;
  std::function<void(const std::string& path)> beforeQuery_;
};

} // namespace lmr::test
