/*
 * Aho-Corasick trie with failure links. add() extends the trie, keeping edges in a hash map keyed
 * by node and byte. build() sets the failure links breadth first and folds each failure target's
 * best into its node, so a node's best covers every pattern ending there. feed() then steps a
 * state byte by byte. All add() calls must come before build(), and feed() only after it.
 */
#include "sanitizers/PatternMatcher.h"

#include <algorithm>
#include <deque>

namespace lmr {

void PatternMatcher::add(std::string_view pattern, std::int64_t rank) {
  if (pattern.empty()) {
    return;
  }
  std::uint32_t node = 0;
  for (const char each : pattern) {
    const auto byte = static_cast<unsigned char>(each);
    // edgeKey packs the node above the low 8 bits: node 3 with byte 'a' (97) gives 3*256+97 = 865.
    const auto [edge, inserted] =
        edges_.try_emplace(edgeKey(node, byte), static_cast<std::uint32_t>(nodes_.size()));
    if (inserted) {
      nodes_.emplace_back();
    }
    node = edge->second;
  }
  // A duplicate pattern keeps the higher of its ranks.
  nodes_[node].best = std::max(nodes_[node].best, rank);
}

std::uint32_t PatternMatcher::child(std::uint32_t node, unsigned char byte) const {
  const auto found = edges_.find(edgeKey(node, byte));
  // 0 can mean "none" because the root is never anyone's child.
  return found == edges_.end() ? 0 : found->second;
}

void PatternMatcher::build() {
  // Breadth first, so that every node's failure link points to a node already done.
  std::vector<std::vector<std::pair<unsigned char, std::uint32_t>>> children(nodes_.size());
  for (const auto& [key, target] : edges_) {
    // key >> 8 recovers the parent node and key & 0xff the byte.
    children[key >> 8].emplace_back(static_cast<unsigned char>(key & 0xff), target);
  }
  fromRoot_.fill(0);
  std::deque<std::uint32_t> queue;
  for (const auto& [byte, target] : children[0]) {
    fromRoot_[byte] = target;
    // A depth-one node can only fall back to the root.
    nodes_[target].fail = 0;
    queue.push_back(target);
  }
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    for (const auto& [byte, target] : children[node]) {
      nodes_[target].fail = next(nodes_[node].fail, byte);
      // With "abc" at rank 0 and "bc" at rank 5, the node for "abc" fails to "bc" and takes best
      // 5.
      nodes_[target].best = std::max(nodes_[target].best, nodes_[nodes_[target].fail].best);
      queue.push_back(target);
    }
  }
}

std::uint32_t PatternMatcher::next(std::uint32_t node, unsigned char byte) const {
  while (node != 0) {
    if (const std::uint32_t target = child(node, byte); target != 0) {
      return target;
    }
    node = nodes_[node].fail;
  }
  // At the root, fromRoot_ gives the next node in one step, 0 when no pattern starts with this
  // byte.
  return fromRoot_[byte];
}

PatternMatcher::State PatternMatcher::feed(State state, std::string_view text) const {
  // With no patterns the state passes through unchanged, its best kept as given.
  if (empty()) {
    return state;
  }
  for (const char each : text) {
    state.node = next(state.node, static_cast<unsigned char>(each));
    state.best = std::max(state.best, nodes_[state.node].best);
  }
  return state;
}

} // namespace lmr
