/*
 * Builds binary property lists byte by byte and checks that binaryPropertyListFault names the
 * expected fault for each malformed one, and that LinuxPropertyList::parse reports those as
 * malformed instead of ending the process. ListBuilder lays out any list of object byte strings,
 * and its fields let a case distort the sizes, count, top index or table position written in the
 * trailer. Sound lists at the limits must get no fault and parse, and one value is checked down to
 * its JSON form.
 */
#include "platform/linux/BinaryPropertyListCheck.h"
#include "platform/linux/LinuxPropertyList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

using namespace std::string_literals;

// A binary list laid out as writers lay it out: the header, the objects in order, the offset
// table and the trailer, with one-byte offsets and references.
struct ListBuilder {
  // Each entry holds the complete bytes of one object; its index in this vector is the number
  // other objects use to refer to it.
  std::vector<std::string> objects;
  // Index of the root object, written as-is into the trailer.
  std::uint64_t top = 0;
  unsigned offsetSize = 1;
  unsigned referenceSize = 1;
  // Added to the count and to the table position written in the trailer.
  std::int64_t countDelta = 0;
  // Added after conversion to unsigned, so a negative delta wraps around instead of going below
  // zero.
  std::int64_t tableDelta = 0;

  // Offsets are taken before each object is appended, so the first object sits at 8, just past the
  // header. The trailer is 32 bytes: six zero bytes, the two size bytes, then the count, top index
  // and table position in eight bytes each.
  std::string bytes() const {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
      offsets.push_back(out.size());
      out += object;
    }
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets) {
      appendBigEndian(out, offset, offsetSize);
    }
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(referenceSize);
    appendBigEndian(out, objects.size() + static_cast<std::uint64_t>(countDelta), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table + static_cast<std::uint64_t>(tableDelta), 8);
    return out;
  }

  // Writes the lowest `size` bytes, high byte first: 0x0102 with size 2 gives 0x01 then 0x02.
  // Higher bytes of a value too wide for `size` are dropped.
  static void appendBigEndian(std::string& out, std::uint64_t value, unsigned size) {
    for (unsigned index = size; index-- > 0;) {
      out += static_cast<char>((value >> (8 * index)) & 0xff);
    }
  }
};

// A dictionary of one entry, key object 1 and value object 2.
ListBuilder oneEntry(std::string key, std::string value) {
  return {{"\xd1\x01\x02"s, std::move(key), std::move(value)}};
}

// Arrays nested `depth` deep, each holding the next, with two-byte offsets and references.
ListBuilder nested(int depth) {
  // Two-byte sizes let indexes above 255 fit, since the depth limit may call for that many
  // objects.
  ListBuilder list;
  list.offsetSize = 2;
  list.referenceSize = 2;
  for (int level = 0; level < depth; ++level) {
    std::string array = "\xa1";
    ListBuilder::appendBigEndian(array, static_cast<std::uint64_t>(level + 1), 2);
    list.objects.push_back(array);
  }
  // A last non-array object for the deepest array to hold, at index depth.
  list.objects.push_back("\x09"s);
  return list;
}

// Each array holds the next one twice: a small list that expands to 2^count objects.
ListBuilder doubling(int count) {
  // With count arrays plus the final string, each path doubles, so count 24 gives 2^24 leaves from
  // only 25 objects.
  ListBuilder list;
  for (int level = 0; level < count; ++level) {
    list.objects.push_back("\xa2"s + static_cast<char>(level + 1) + static_cast<char>(level + 1));
  }
  list.objects.push_back("\x5f\x10\x40"s + std::string(64, 'x'));
  return list;
}

struct Case {
  const char* name;
  std::string bytes;
  // The exact text binaryPropertyListFault must return; a sound list gives nullptr.
  const char* fault;
};

std::vector<Case> badLists() {
  ListBuilder wideOffsets = oneEntry("\x51k"s, "\x10\x01"s);
  // Both the table entries and the trailer say three bytes per offset.
  wideOffsets.offsetSize = 3;
  ListBuilder manyObjects = oneEntry("\x51k"s, "\x10\x01"s);
  // The trailer claims 13 objects while the table holds 3, so the table would run into the
  // trailer.
  manyObjects.countDelta = 10;
  ListBuilder tableInHeader = oneEntry("\x51k"s, "\x10\x01"s);
  // The table position becomes 15 minus the 50-byte total, which wraps to a huge unsigned value.
  tableInHeader.tableDelta = -static_cast<std::int64_t>(tableInHeader.bytes().size());
  ListBuilder topOutside = oneEntry("\x51k"s, "\x10\x01"s);
  // Object indexes go from 0 to 2, so index 3 is one past the last.
  topOutside.top = 3;
  const std::string valid = oneEntry("\x51k"s, "\x10\x01"s).bytes();
  std::string offsetPastObjects = valid;
  // The byte just before the 32-byte trailer is the last one-byte offset; 0x7f is far past this
  // 15-byte object area.
  offsetPastObjects[valid.size() - 32 - 1] = '\x7f';
  // One array more than the depth limit allows.
  ListBuilder deepest = nested(kMaximumPropertyListDepth + 1);
  return {
      // Seen in the field: libplist asserts on a key of one NUL character.
      {"NulKey",
       "bplist00\xd1\x01\x02\x61\x00\x00\x10\x01\x08\x0b\x0e\x00\x00\x00\x00\x00\x00\x01\x01"
       "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x00\x00\x10"s,
       "bad character in a UTF-16 string"},
      {"IntegerKey", oneEntry("\x10\x05"s, "\x10\x01"s).bytes(), "dictionary key is not a string"},
      {"ArrayKey", oneEntry("\xa0"s, "\x10\x01"s).bytes(), "dictionary key is not a string"},
      {"NulInAsciiKey", oneEntry("\x52k\0"s, "\x10\x01"s).bytes(),
       "bad character in an ASCII string"},
      {"LoneSurrogate", oneEntry("\x51k"s, "\x61\xd8\x00"s).bytes(),
       "bad character in a UTF-16 string"},
      {"Truncated", valid.substr(0, valid.size() - 1), "bad offset or reference size"},
      {"TooShort", "bplist00"s, "no binary property list header"},
      {"OtherVersion", "bplist01" + valid.substr(8), "no binary property list header"},
      {"OffsetSizeThree", wideOffsets.bytes(), "bad offset or reference size"},
      {"CountPastTheTable", manyObjects.bytes(), "offset table out of range"},
      {"TableInTheHeader", tableInHeader.bytes(), "offset table out of range"},
      {"TopOutside", topOutside.bytes(), "bad object count or top object"},
      {"OffsetPastTheObjects", offsetPastObjects, "object offset out of range"},
      {"ReferenceOutside", ListBuilder{{"\xa1\x05"s}}.bytes(), "object reference out of range"},
      {"SelfContaining", ListBuilder{{"\xa1\x00"s}}.bytes(), "an object contains itself"},
      {"Cycle", ListBuilder{{"\xa1\x01"s, "\xa1\x00"s}}.bytes(), "an object contains itself"},
      {"StringPastTheObjects", ListBuilder{{"\x5f\x10\x7f" + std::string(3, 'x')}}.bytes(),
       "object runs past the object area"},
      {"HugeLength", ListBuilder{{"\x4f\x13\x7f\xff\xff\xff\xff\xff\xff\xff"s}}.bytes(),
       "object runs past the object area"},
      {"IntegerPastTheObjects", ListBuilder{{"\x13\x01"s}}.bytes(),
       "object runs past the object area"},
      {"Null", ListBuilder{{"\x00"s}}.bytes(), "null or fill object"},
      {"Set", ListBuilder{{"\xc0"s}}.bytes(), "unknown object kind"},
      {"RealOfOneByte", ListBuilder{{"\x20\x01"s}}.bytes(), "bad real size"},
      {"TooDeep", deepest.bytes(), "nested too deeply"},
      {"ExpandsTooFar", doubling(24).bytes(), "the list expands too far"},
  };
}

// Each bad list is refused by the check, for its own reason, and read as no list at all, never
// ending the process.
TEST(BinaryPropertyListCheck, RefusesEachMalformedListForItsReason) {
  // Each case is checked two ways, for the exact fault and for a parse that fails as malformed.
  const LinuxPropertyList plists;
  for (const Case& test : badLists()) {
    const char* fault = binaryPropertyListFault(test.bytes);
    EXPECT_STREQ(fault, test.fault) << test.name;
    const auto parsed = plists.parse(test.bytes);
    // ASSERT stops before error() is read from a parse that wrongly succeeded.
    ASSERT_FALSE(parsed) << test.name;
    EXPECT_EQ(parsed.error(), PropertyListError::malformed) << test.name;
  }
}

TEST(BinaryPropertyListCheck, PassesSoundListsAtTheirLimits) {
  const LinuxPropertyList plists;
  ListBuilder wide = oneEntry("\x61\x00k"s, "\x62\xd8\x3d\xde\x00"s);
  // Eight-byte offsets, the widest, alongside one-byte references.
  wide.offsetSize = 8;
  wide.referenceSize = 1;
  // Each object is shared many times, 256 leaves in all, which must stay under the expansion
  // limit.
  const ListBuilder shared = doubling(8);
  // One array fewer than the list that fails as too deep.
  const ListBuilder deepest = nested(kMaximumPropertyListDepth - 1);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"OneEntry", oneEntry("\x51k"s, "\x10\x01"s).bytes()},
      {"WideOffsetsAndASurrogatePair", wide.bytes()},
      {"SharedObjects", shared.bytes()},
      {"DeepestAllowed", deepest.bytes()},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(binaryPropertyListFault(test.bytes), nullptr) << test.name;
    EXPECT_TRUE(plists.parse(test.bytes)) << test.name;
  }
  // The surrogate-pair value must come out as its single four-byte UTF-8 form in the JSON.
  const auto parsed = plists.parse(oneEntry("\x51k"s, "\x62\xd8\x3d\xde\x00"s).bytes());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, nlohmann::json({{"k", "\xf0\x9f\x98\x80"}}));
}

} // namespace
} // namespace lmr::platform
