#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lmr {

// Finds in one pass over a text which of many patterns occur in it (Aho-Corasick): the cost
// per byte of text does not grow with the number of patterns. Each pattern carries a rank, and
// what a pass gives is the highest rank among the patterns found. A text may be fed in pieces,
// each piece going on from the state the text before it left, so the paths of a tree walk are
// matched one component at a time from their folder's state.
class PatternMatcher {
public:
  struct State {
    std::uint32_t node = 0;
    // The highest rank found so far; -1 for none.
    std::int64_t best = -1;
  };

  // An empty pattern is not added. Patterns are added before build().
  void add(std::string_view pattern, std::int64_t rank);
  void build();
  bool empty() const { return nodes_.size() == 1; }

  State feed(State state, std::string_view text) const;

private:
  struct Node {
    std::uint32_t fail = 0;
    std::int64_t best = -1; // the highest rank of the patterns that end here
  };

  static std::uint64_t edgeKey(std::uint32_t node, unsigned char byte) {
    return (static_cast<std::uint64_t>(node) << 8) | byte;
  }
  // The child of `node` by `byte`; 0 (the root) when there is none.
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  std::uint32_t next(std::uint32_t node, unsigned char byte) const;

  std::vector<Node> nodes_{Node{}};
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;
  std::array<std::uint32_t, 256> fromRoot_{};
};

} // namespace lmr
