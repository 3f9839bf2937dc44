#pragma once

#include "dispatch/WorkItem.h"

#include <functional>
#include <memory>
#include <utility>

namespace lmr {

// A work item whose body is handed the item itself, so that the work it runs can see whether
// it was cancelled. The body holds the item only weakly: an item owning its own body through a
// strong reference would never be released.
inline std::shared_ptr<dispatch::WorkItem>
makeWorkItemWithSelf(std::function<void(const std::shared_ptr<dispatch::WorkItem>&)> body) {
  auto self = std::make_shared<std::weak_ptr<dispatch::WorkItem>>();
  auto item = dispatch::WorkItem::make([self, body = std::move(body)] {
    if (const std::shared_ptr<dispatch::WorkItem> item = self->lock()) {
      body(item);
    }
  });
  *self = item;
  return item;
}

} // namespace lmr
