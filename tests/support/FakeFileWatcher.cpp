/*
 * Hands each caller a Handle that owns a shared Watch holding the handler, while the watcher keeps
 * only weak pointers. A watch is therefore live exactly while its handle exists. reportMove turns
 * the live weak pointers into strong ones under the mutex, then calls the handlers after releasing
 * it.
 */
#include "support/FakeFileWatcher.h"

namespace lmr::test {

struct FakeFileWatcher::Watch {
  MoveHandler handler;
};

// Exists only to keep its Watch alive; destroying it expires the watcher's weak pointer.
class FakeFileWatcher::Handle final : public platform::FileWatch {
public:
  explicit Handle(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}

private:
  std::shared_ptr<Watch> watch_;
};

std::expected<std::unique_ptr<platform::FileWatch>, std::error_code>
FakeFileWatcher::watchMoves(const URL& item, MoveHandler handler) const {
  auto watch = std::make_shared<Watch>(Watch{std::move(handler)});
  std::lock_guard lock(mutex_);
  // Every request is recorded and stays listed after its handle is released.
  items_.push_back(item);
  watches_.push_back(watch);
  return std::make_unique<Handle>(std::move(watch));
}

std::vector<URL> FakeFileWatcher::watchedItems() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::size_t FakeFileWatcher::activeWatches() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& watch : watches_) {
    count += watch.expired() ? 0 : 1;
  }
  return count;
}

void FakeFileWatcher::reportMove(const URL& newLocation) const {
  std::vector<std::shared_ptr<Watch>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& watch : watches_) {
      if (auto held = watch.lock()) {
        // The strong copies keep each handler alive through its call, even if its handle is
        // dropped meanwhile.
        live.push_back(std::move(held));
      }
    }
  }
  for (const auto& watch : live) {
    watch->handler(newLocation);
  }
}

} // namespace lmr::test
