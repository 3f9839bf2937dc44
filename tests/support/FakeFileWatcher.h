#pragma once

#include "platform/FileWatcher.h"

#include <memory>
#include <mutex>
#include <vector>

namespace lmr::test {

// Watches that only the test reports moves to: reportMove() calls the handler of every watch
// still held, on the calling thread.
class FakeFileWatcher final : public platform::FileWatcher {
public:
  std::expected<std::unique_ptr<platform::FileWatch>, std::error_code>
  watchMoves(const URL& item, MoveHandler handler) const override;

  // The items asked for, in order, held or released.
  std::vector<URL> watchedItems() const;
  // How many watches are held now.
  std::size_t activeWatches() const;
  void reportMove(const URL& newLocation) const;

private:
  struct Watch;
  class Handle;

  mutable std::mutex mutex_;
  mutable std::vector<URL> items_;
  mutable std::vector<std::weak_ptr<Watch>> watches_;
};

} // namespace lmr::test
