#include "platform/linux/XmlPropertyListCheck.h"

#include "platform/PropertyList.h"
#include "platform/linux/BinaryPropertyListCheck.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace lmr::platform {

namespace {

// The shortest element the reader makes a value of.
constexpr std::string_view kShortestXmlValue = "<key/>";

// The size of an XML list bounds its element count: each element is one object and takes at
// least the bytes of the shortest one, and its text costs no more than the bytes it takes, so a
// list within the size limit stays within the cost bound of binary lists without counting.
static_assert(PropertyList::maximumFileSize / kShortestXmlValue.size() * kPropertyListObjectCost <=
              kMaximumPropertyListCost);

// libplist 2.2's reader spends time no size bound keeps within a second: a few microseconds for
// each element, comment, CDATA section, instruction and entity or character reference; it
// unescapes each reference by moving the rest of its value's text; and it looks each new key up
// among the keys its dictionary already holds. Lists a program ships or a bundle carries hold a
// few hundred pieces and a handful of references, so these bounds keep the worst list a user can
// plant at a few tens of milliseconds and refuse no real one.
constexpr std::uint64_t kMaximumXmlPieces = 65'536;
// The references of each value times the bytes of its text, summed over the list.
constexpr std::uint64_t kMaximumXmlUnescapeCost = std::uint64_t{1} << 28;
// For each key, the number of keys its dictionary held before it, summed over the list.
constexpr std::uint64_t kMaximumXmlKeyLookups = std::uint64_t{1} << 24;

constexpr std::array<std::string_view, 8> kXmlScalarNames = {"integer", "real", "true", "false",
                                                             "string",  "key",  "data", "date"};

// Walks the bytes as libplist 2.2's XML reader does, keeping what decides where the reader puts
// the next value: whether the top value exists, how many elements are open, and the depth of
// the value that takes the next one (-1 while there is none). Stops where the reader stops.
class XmlListScanner {
public:
  explicit XmlListScanner(std::string_view bytes) : bytes_(bytes) {}

  const char* run() {
    if (bytes_.find('\0') != std::string_view::npos) {
      return "a NUL byte";
    }
    bool done = false;
    while (!done) {
      skipSpace();
      if (at_ >= bytes_.size()) {
        break;
      }
      if (bytes_[at_] != '<') {
        return "text outside an element";
      }
      if (++at_ >= bytes_.size()) {
        return "cut short in a tag";
      }
      const char* fault = countPiece();
      if (fault == nullptr) {
        fault = bytes_[at_] == '?'   ? skipInstruction()
                : bytes_[at_] == '!' ? skipDeclaration()
                                     : element(done);
      }
      if (fault != nullptr) {
        return fault;
      }
    }
    return nullptr;
  }

private:
  static constexpr std::size_t npos = std::string_view::npos;

  static bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  const char* countPiece() {
    return ++pieces_ > kMaximumXmlPieces ? "too many elements, comments or references" : nullptr;
  }

  void skipSpace() {
    while (at_ < bytes_.size() && isXmlSpace(bytes_[at_])) {
      ++at_;
    }
  }

  // Where `target` starts at or after `from`, passing over text between double quotes when
  // `quoted`; npos when it is not there.
  std::size_t findText(std::size_t from, std::string_view target, bool quoted) const {
    if (!quoted) {
      return bytes_.find(target, from);
    }
    for (std::size_t at = from; at + target.size() <= bytes_.size();) {
      if (bytes_.compare(at, target.size(), target) == 0) {
        return at;
      }
      if (bytes_[at] == '"') {
        const std::size_t close = bytes_.find('"', at + 1);
        if (close == npos) {
          return npos;
        }
        at = close;
      }
      ++at;
    }
    return npos;
  }

  // Where the first of `stops` is at or after `from`, passing over text between double quotes
  // when `quoted`; the size when none is there.
  std::size_t findAnyOf(std::size_t from, std::string_view stops, bool quoted) const {
    for (std::size_t at = from; at < bytes_.size(); ++at) {
      if (quoted && bytes_[at] == '"') {
        at = bytes_.find('"', at + 1);
        if (at == npos) {
          return bytes_.size();
        }
      }
      if (stops.find(bytes_[at]) != npos) {
        return at;
      }
    }
    return bytes_.size();
  }

  // From `at_` at the '!' of "<!--": past the comment's end.
  const char* skipComment() {
    const std::size_t end = findText(at_ + 3, "-->", false);
    if (end == npos) {
      return "a comment without its end";
    }
    at_ = end + 3;
    return nullptr;
  }

  // From `at_` at the '?' of "<?".
  const char* skipInstruction() {
    const std::size_t end = findText(at_, "?>", true);
    if (end == npos) {
      return "a processing instruction without its end";
    }
    at_ = end + 2;
    return nullptr;
  }

  // From `at_` at the '!' of "<!": a comment or the document type.
  const char* skipDeclaration() {
    const std::string_view rest = bytes_.substr(at_);
    if (rest.size() > 3 && rest.starts_with("!--")) {
      return skipComment();
    }
    if (rest.size() <= 8 || !rest.starts_with("!DOCTYPE")) {
      return "an unknown declaration";
    }
    at_ += 8;
    for (;;) {
      at_ = findAnyOf(at_, " \t\r\n[>", true);
      if (at_ >= bytes_.size()) {
        return "a document type without its end";
      }
      if (bytes_[at_] == '>') {
        ++at_;
        return nullptr;
      }
      if (bytes_[at_] == '[') {
        const std::size_t end = findText(at_, "]>", true);
        if (end == npos) {
          return "a document type without its end";
        }
        at_ = end + 2;
        return nullptr;
      }
      skipSpace();
    }
  }

  // Counts the references in the text from `at_` to `end`, each a piece.
  const char* countReferences(std::size_t end, std::uint64_t& references) {
    for (std::size_t at = bytes_.find('&', at_); at < end; at = bytes_.find('&', at + 1)) {
      ++references;
      if (const char* fault = countPiece()) {
        return fault;
      }
    }
    return nullptr;
  }

  // From `at_` just past the start tag of a scalar value named `name`: past its end tag.
  const char* skipValueText(std::string_view name) {
    const std::size_t textStart = at_;
    std::uint64_t references = 0;
    for (;;) {
      const std::size_t open = bytes_.find('<', at_);
      if (open == npos || open + 1 >= bytes_.size()) {
        return "a value without its end tag";
      }
      if (const char* fault = countReferences(open, references)) {
        return fault;
      }
      at_ = open + 1;
      if (bytes_[at_] == '/') {
        break;
      }
      if (bytes_[at_] != '!' || at_ + 2 >= bytes_.size()) {
        return "an element inside a value";
      }
      if (const char* fault = countPiece()) {
        return fault;
      }
      if (bytes_[at_ + 1] == '-' && bytes_[at_ + 2] == '-') {
        if (const char* fault = skipComment()) {
          return fault;
        }
        continue;
      }
      // The reader wants eight bytes after "<![" before it looks for "CDATA[".
      if (bytes_[at_ + 1] != '[' || at_ + 10 >= bytes_.size() ||
          bytes_.compare(at_ + 2, 6, "CDATA[") != 0) {
        return "an unknown declaration inside a value";
      }
      const std::size_t end = findText(at_ + 8, "]]>", false);
      if (end == npos) {
        return "a CDATA section without its end";
      }
      at_ = end + 3;
    }
    unescapeCost_ += references * (at_ - textStart);
    if (unescapeCost_ > kMaximumXmlUnescapeCost) {
      return "too many references in long text";
    }
    ++at_;
    if (at_ + name.size() >= bytes_.size() || bytes_.compare(at_, name.size(), name) != 0) {
      return "a value without its end tag";
    }
    at_ += name.size();
    skipSpace();
    if (at_ >= bytes_.size() || bytes_[at_] != '>') {
      return "a value without its end tag";
    }
    ++at_;
    return nullptr;
  }

  // From `at_` just past the '<' of a tag. Sets `done` where the reader stops with its value.
  const char* element(bool& done) {
    const std::size_t nameStart = at_;
    at_ = findAnyOf(at_, " \r\n\t<>", false);
    if (at_ >= bytes_.size()) {
      return "cut short in a tag";
    }
    std::string_view name = bytes_.substr(nameStart, at_ - nameStart);
    if (bytes_[at_] != '>') {
      at_ = findAnyOf(at_, "<>", true);
    }
    if (at_ >= bytes_.size() || bytes_[at_] != '>') {
      return "a tag without its '>'";
    }
    const bool empty = bytes_[at_ - 1] == '/';
    if (empty && at_ - nameStart - 1 < name.size()) {
      name.remove_suffix(1);
    }
    ++at_;
    if (name == "plist") {
      if (openElements_ == 0 && haveTop_) {
        done = true;
        return nullptr;
      }
      ++openElements_;
      return empty ? "an empty plist element" : nullptr;
    }
    if (name.starts_with('/')) {
      if (openElements_ == 0) {
        return "an end tag without its start tag";
      }
      --openElements_;
      if (name != "/plist" && --parentDepth_ < 0) {
        done = true;
      }
      return nullptr;
    }
    const bool container = name == "dict" || name == "array";
    if (!container &&
        std::find(kXmlScalarNames.begin(), kXmlScalarNames.end(), name) == kXmlScalarNames.end()) {
      return "an unknown element";
    }
    const int depth = parentDepth_ + 1;
    if (depth > kMaximumPropertyListDepth) {
      return "nested too deeply";
    }
    if (name == "key" && parentDepth_ >= 0) {
      keyLookups_ += keysHeld_[static_cast<std::size_t>(parentDepth_)]++;
      if (keyLookups_ > kMaximumXmlKeyLookups) {
        return "a dictionary with too many keys";
      }
    }
    if (!container && !empty) {
      if (const char* fault = skipValueText(name)) {
        return fault;
      }
    }
    if (!haveTop_) {
      haveTop_ = true;
      done = !container;
      parentDepth_ = 0;
    }
    if (container && !empty) {
      ++openElements_;
      parentDepth_ = depth;
      keysHeld_[static_cast<std::size_t>(depth)] = 0;
    }
    return nullptr;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool haveTop_ = false;
  std::size_t openElements_ = 0;
  int parentDepth_ = -1;
  std::uint64_t pieces_ = 0;
  std::uint64_t unescapeCost_ = 0;
  std::uint64_t keyLookups_ = 0;
  // The keys each open dictionary holds so far, by its depth.
  std::array<std::uint64_t, kMaximumPropertyListDepth + 1> keysHeld_{};
};

} // namespace

const char* xmlPropertyListFault(std::string_view bytes) {
  return XmlListScanner(bytes).run();
}

} // namespace lmr::platform
