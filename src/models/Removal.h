#pragma once

namespace lmr {

// What a purge does with the items it removes.
enum class Removal {
  moveToTrash,
  deletePermanently,
};

// The choice the preference `shouldMoveDeletedToTrash` stands for.
constexpr Removal removalFor(bool shouldMoveDeletedToTrash) {
  return shouldMoveDeletedToTrash ? Removal::moveToTrash : Removal::deletePermanently;
}

} // namespace lmr
