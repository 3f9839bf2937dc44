#pragma once

#include <cstddef>
#include <memory>
#include <unordered_set>

namespace lmr {

// The models are shared by reference (a cleaner changes a member of its set in place), so sets
// hold shared pointers and compare the objects they point to, through the object's own
// equality and hash().
template <class T> struct PointeeHash {
  std::size_t operator()(const std::shared_ptr<T>& pointer) const {
    return pointer ? pointer->hash() : 0;
  }
};

template <class T> struct PointeeEqual {
  bool operator()(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) const {
    if (!a || !b) {
      return a == b;
    }
    return *a == *b;
  }
};

template <class T>
using SharedSet = std::unordered_set<std::shared_ptr<T>, PointeeHash<T>, PointeeEqual<T>>;

} // namespace lmr
