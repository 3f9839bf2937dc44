// The property-list reader on any bytes: it gives a value or a failure, never ends the process,
// and what it gives can be written out as JSON.

#include "platform/linux/LinuxPropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lmr::platform::LinuxPropertyList plists;
  const auto parsed = plists.parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed) {
    (void)parsed->dump();
  }
  return 0;
}
