/*
 * Checks a binary property list before anything parses it, giving a static fault message or null.
 * run() reads the 32-byte trailer (offset and reference widths, object count, top object, offset
 * table start) and bounds it. It then visits objects depth-first from the top object. visit()
 * checks each marker and length against the object area, which ends where the offset table starts.
 * It marks objects on the current path to catch cycles and stores each object's cost. Containers
 * add up the costs of everything they reference, so a total above kMaximumPropertyListCost is
 * refused.
 */
#include "platform/linux/BinaryPropertyListCheck.h"

#include <cstdint>
#include <vector>

namespace lmr::platform {

namespace {

constexpr std::string_view kHeader = "bplist00";
constexpr std::uint64_t kTrailerSize = 32;

enum Kind : unsigned {
  kSimple = 0x0, // booleans; null and fill are refused
  kInteger = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAsciiString = 0x5,
  kUtf16String = 0x6,
  kUid = 0x8,
  kArray = 0xa,
  kDictionary = 0xd,
};

bool isPowerOfTwoUpTo8(std::uint64_t size) {
  return size == 1 || size == 2 || size == 4 || size == 8;
}

class Checker {
public:
  explicit Checker(std::string_view bytes)
      : bytes_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  const char* run() {
    // The smallest input accepted is header, one object byte, one offset byte and the trailer: 8 +
    // 1 + 1 + 32 = 42 bytes.
    if (size_ < kHeader.size() + 1 + 1 + kTrailerSize ||
        std::string_view(reinterpret_cast<const char*>(bytes_), kHeader.size()) != kHeader) {
      return "no binary property list header";
    }
    const std::uint64_t trailer = size_ - kTrailerSize;
    // Trailer layout: bytes 6 and 7 hold the widths, then three 8-byte big-endian fields give the
    // object count, the top object and the offset table start.
    offsetSize_ = bytes_[trailer + 6];
    referenceSize_ = bytes_[trailer + 7];
    count_ = bigEndian(trailer + 8, 8);
    const std::uint64_t top = bigEndian(trailer + 16, 8);
    tableStart_ = bigEndian(trailer + 24, 8);
    if (!isPowerOfTwoUpTo8(offsetSize_) || !isPowerOfTwoUpTo8(referenceSize_)) {
      return "bad offset or reference size";
    }
    // Every object takes at least one byte, which bounds the count before it is multiplied.
    if (count_ == 0 || count_ > size_ || top >= count_) {
      return "bad object count or top object";
    }
    // Objects lie in [8, tableStart_), so every later bound on an object is measured against
    // tableStart_, never against size_.
    if (tableStart_ <= kHeader.size() || tableStart_ > trailer ||
        count_ * offsetSize_ > trailer - tableStart_) {
      return "offset table out of range";
    }
    // Both vectors are indexed by object number and must be sized before the first visit().
    state_.assign(count_, State::unvisited);
    cost_.assign(count_, 0);
    return visit(top, 0);
  }

private:
  enum class State : std::uint8_t { unvisited, onPath, done };

  std::uint64_t bigEndian(std::uint64_t position, std::uint64_t length) const {
    std::uint64_t value = 0;
    for (std::uint64_t index = 0; index < length; ++index) {
      value = value << 8 | bytes_[position + index];
    }
    return value;
  }

  // The element count of a data, string, array or dictionary object whose marker ends before
  // `position`: the marker's low half, or an integer object that follows the marker.
  const char* lengthOf(unsigned low, std::uint64_t& position, std::uint64_t& length) const {
    // For example, marker 0x53 is an ASCII string of 3 characters. With 0x5F the length is an
    // integer object after the marker: 0x11 0x01 0x00 gives width 2 and length 256, and position
    // moves 3 bytes on.
    if (low != 0xf) {
      length = low;
      return nullptr;
    }
    if (position >= tableStart_ || bytes_[position] >> 4 != kInteger ||
        (bytes_[position] & 0xf) > 3) {
      return "bad length";
    }
    const std::uint64_t width = std::uint64_t{1} << (bytes_[position] & 0xf);
    // The width must fit in the bytes left before the offset table, or bigEndian() would read past
    // the object area.
    if (width > tableStart_ - position - 1) {
      return "length out of range";
    }
    length = bigEndian(position + 1, width);
    position += 1 + width;
    return nullptr;
  }

  // Text the library can turn into a string without harm: 7-bit without NUL.
  const char* checkAscii(std::uint64_t position, std::uint64_t length) const {
    for (std::uint64_t index = 0; index < length; ++index) {
      const unsigned char byte = bytes_[position + index];
      if (byte == 0 || byte >= 0x80) {
        return "bad character in an ASCII string";
      }
    }
    return nullptr;
  }

  // UTF-16 without NUL and with every surrogate in a pair.
  const char* checkUtf16(std::uint64_t position, std::uint64_t length) const {
    for (std::uint64_t index = 0; index < length; ++index) {
      // Units are big-endian; a NUL or a low surrogate with no high surrogate before it is
      // refused, and a high surrogate takes the next unit as its partner.
      const auto unit = static_cast<unsigned>(bigEndian(position + 2 * index, 2));
      if (unit == 0 || (unit >= 0xdc00 && unit <= 0xdfff)) {
        return "bad character in a UTF-16 string";
      }
      if (unit >= 0xd800 && unit <= 0xdbff) {
        if (++index == length) {
          return "bad character in a UTF-16 string";
        }
        const auto low = static_cast<unsigned>(bigEndian(position + 2 * index, 2));
        if (low < 0xdc00 || low > 0xdfff) {
          return "bad character in a UTF-16 string";
        }
      }
    }
    return nullptr;
  }

  const char* addCost(std::uint64_t& cost, std::uint64_t more) const {
    // Comparing against the room left instead of adding first keeps the sum from overflowing,
    // since cost never exceeds the maximum.
    if (more > kMaximumPropertyListCost - cost) {
      return "the list expands too far";
    }
    cost += more;
    return nullptr;
  }

  // The references of an array or a dictionary: `count` of them from `position`, each checked
  // and visited; `keys` when each must name a string.
  const char* visitReferences(std::uint64_t position, std::uint64_t count, int depth, bool keys,
                              std::uint64_t& cost) {
    for (std::uint64_t index = 0; index < count; ++index) {
      const std::uint64_t reference = bigEndian(position + index * referenceSize_, referenceSize_);
      // The reference is bounded first because visit() indexes state_ with it.
      if (reference >= count_) {
        return "object reference out of range";
      }
      if (const char* fault = visit(reference, depth + 1)) {
        return fault;
      }
      if (keys) {
        // The key's kind is read only after visit() has checked that its offset lies in the object
        // area.
        const unsigned kind = bytes_[offsetOf(reference)] >> 4;
        if (kind != kAsciiString && kind != kUtf16String) {
          return "dictionary key is not a string";
        }
      }
      // cost_[reference] holds the full cost whether the object was checked just now or earlier.
      // An object referenced twice therefore counts twice, which bounds the size of the expanded
      // list.
      if (const char* fault = addCost(cost, cost_[reference])) {
        return fault;
      }
    }
    return nullptr;
  }

  std::uint64_t offsetOf(std::uint64_t index) const {
    return bigEndian(tableStart_ + index * offsetSize_, offsetSize_);
  }

  const char* visit(std::uint64_t index, int depth) {
    if (depth > kMaximumPropertyListDepth) {
      return "nested too deeply";
    }
    // onPath means the object is an ancestor in this walk, so reaching it again is a cycle. done
    // means it has passed already.
    if (state_[index] == State::onPath) {
      return "an object contains itself";
    }
    if (state_[index] == State::done) {
      return nullptr;
    }
    state_[index] = State::onPath;
    const std::uint64_t offset = offsetOf(index);
    if (offset < kHeader.size() || offset >= tableStart_) {
      return "object offset out of range";
    }
    const unsigned kind = bytes_[offset] >> 4;
    const unsigned low = bytes_[offset] & 0xf;
    std::uint64_t position = offset + 1;
    std::uint64_t cost = kPropertyListObjectCost;
    // The bytes the object needs after its marker and length.
    std::uint64_t needed = 0;
    const char* fault = nullptr;
    switch (kind) {
    case kSimple:
      fault = low == 0x8 || low == 0x9 ? nullptr : "null or fill object";
      break;
    case kInteger:
      fault = low <= 4 ? nullptr : "bad integer size";
      // The mask keeps the shift small even for a refused size; low 4 means 16 bytes.
      needed = std::uint64_t{1} << (low & 0x7);
      break;
    case kReal:
      fault = low == 2 || low == 3 ? nullptr : "bad real size";
      needed = std::uint64_t{1} << (low & 0x7);
      break;
    case kDate:
      fault = low == 3 ? nullptr : "bad date size";
      needed = 8;
      break;
    case kUid:
      // The low half holds the size minus one: 0x80 is a one-byte UID and 0x87 an eight-byte one.
      fault = isPowerOfTwoUpTo8(low + 1) ? nullptr : "bad UID size";
      needed = low + 1;
      break;
    case kData:
    case kAsciiString:
    case kUtf16String:
    case kArray:
    case kDictionary: {
      std::uint64_t length = 0;
      if ((fault = lengthOf(low, position, length))) {
        break;
      }
      // Here position is past any extended length, so available is the room left for the payload.
      const std::uint64_t available = tableStart_ - position;
      const std::uint64_t unit = kind == kUtf16String  ? 2
                                 : kind == kArray      ? referenceSize_
                                 : kind == kDictionary ? 2 * referenceSize_
                                                       : 1;
      // Dividing instead of multiplying avoids overflow. For example, a dictionary with 2-byte
      // references needs 4 bytes per entry, so 10 entries need 40 bytes.
      if (length > available / unit) {
        fault = "object runs past the object area";
        break;
      }
      needed = length * unit;
      if (kind == kAsciiString) {
        fault = checkAscii(position, length);
      } else if (kind == kUtf16String) {
        fault = checkUtf16(position, length);
      } else if (kind == kArray) {
        fault = visitReferences(position, length, depth, false, cost);
      } else if (kind == kDictionary) {
        if (!(fault = visitReferences(position, length, depth, true, cost))) {
          // A dictionary stores all its key references first, then all its value references.
          fault = visitReferences(position + length * referenceSize_, length, depth, false, cost);
        }
      }
      if (!fault && kind != kArray && kind != kDictionary) {
        // UTF-16 text may take up to three bytes per unit as UTF-8.
        fault = addCost(cost, kind == kUtf16String ? 3 * length : length);
      }
      break;
    }
    default:
      fault = "unknown object kind";
    }
    if (fault) {
      return fault;
    }
    // For the fixed-size kinds this is the only check that their payload fits. For the others the
    // division above has already bounded it.
    if (needed > tableStart_ - position) {
      return "object runs past the object area";
    }
    // The cost is stored only once the object has passed, which is what visitReferences() reads
    // after each visit.
    cost_[index] = cost;
    state_[index] = State::done;
    return nullptr;
  }

  const unsigned char* bytes_;
  std::uint64_t size_;
  std::uint64_t offsetSize_ = 0;
  std::uint64_t referenceSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t tableStart_ = 0;
  std::vector<State> state_;
  std::vector<std::uint64_t> cost_;
};

} // namespace

const char* binaryPropertyListFault(std::string_view bytes) {
  return Checker(bytes).run();
}

} // namespace lmr::platform
