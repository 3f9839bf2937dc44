// The XML property-list check against libplist on any bytes: whatever the check lets through,
// the library builds no deeper than the limit; and the reader gives a value or a failure, never
// ends the process, and what it gives can be written out as JSON.

#include "platform/linux/BinaryPropertyListCheck.h"
#include "platform/linux/LinuxPropertyList.h"
#include "platform/linux/XmlPropertyListCheck.h"
#include "support/LibplistTreeDepth.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Binary lists are fuzz_property_list's ground.
  if (bytes.starts_with("bplist") || size > lmr::platform::PropertyList::maximumFileSize) {
    return 0;
  }
  if (lmr::platform::xmlPropertyListFault(bytes) == nullptr &&
      lmr::test::depthBuiltByLibplist(bytes) > lmr::platform::kMaximumPropertyListDepth) {
    std::abort();
  }
  static const lmr::platform::LinuxPropertyList plists;
  const auto parsed = plists.parse(bytes);
  if (parsed) {
    (void)parsed->dump();
  }
  return 0;
}
