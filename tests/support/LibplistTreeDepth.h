#pragma once

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace lmr::test {

// How deep the deepest value lies that libplist alone builds from the XML list `bytes`, walked
// without recursion; -1 when it builds nothing. Frees the tree, which recurses: for lists the
// check let through, or lists a few thousand levels deep at most.
inline int depthBuiltByLibplist(std::string_view bytes) {
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (root == nullptr) {
    return -1;
  }
  int deepest = 0;
  std::vector<std::pair<plist_t, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      for (std::uint32_t index = 0; index < plist_array_get_size(node); ++index) {
        pending.emplace_back(plist_array_get_item(node, index), depth + 1);
      }
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        std::free(key);
        if (value == nullptr) {
          break;
        }
        pending.emplace_back(value, depth + 1);
      }
      std::free(iterator);
    }
  }
  plist_free(root);
  return deepest;
}

} // namespace lmr::test
