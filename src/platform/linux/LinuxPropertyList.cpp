/*
 * Reads a property list file within a size limit, vets its bytes with the binary or XML format
 * check before handing them to libplist, and converts the parsed tree into JSON. convert()
 * dispatches on node type, recursing into dictionaries and arrays with a depth count that fails
 * the whole conversion past kMaximumPropertyListDepth; any key or string that is not valid UTF-8
 * fails it too. Dates become Unix seconds as doubles, data becomes JSON binary, and UIDs become
 * {"CF$UID": n} objects.
 */
#include "platform/linux/LinuxPropertyList.h"

#include "platform/Unicode.h"
#include "platform/UniqueFd.h"
#include "platform/linux/BinaryPropertyListCheck.h"
#include "platform/linux/XmlPropertyListCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <plist/plist.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lmr::platform {

namespace {

// Property-list dates count from 2001-01-01 00:00 UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* pointer) const { std::free(pointer); }
};

bool convert(plist_t node, int depth, nlohmann::json& out);

bool convertDictionary(plist_t node, int depth, nlohmann::json& out) {
  out = nlohmann::json::object();
  plist_dict_iter rawIterator = nullptr;
  // Both the iterator and each returned key are heap copies released with free().
  plist_dict_new_iter(node, &rawIterator);
  if (rawIterator == nullptr) {
    return false;
  }
  const std::unique_ptr<void, CFree> iterator(rawIterator);
  for (;;) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, iterator.get(), &rawKey, &value);
    const std::unique_ptr<char, CFree> key(rawKey);
    // A null value marks the end of the dictionary.
    if (value == nullptr) {
      return true;
    }
    if (key == nullptr || !unicode::isValidUTF8(key.get())) {
      return false;
    }
    nlohmann::json converted;
    if (!convert(value, depth + 1, converted)) {
      return false;
    }
    out[key.get()] = std::move(converted);
  }
}

bool convertArray(plist_t node, int depth, nlohmann::json& out) {
  out = nlohmann::json::array();
  const std::uint32_t count = plist_array_get_size(node);
  for (std::uint32_t index = 0; index < count; ++index) {
    nlohmann::json converted;
    if (!convert(plist_array_get_item(node, index), depth + 1, converted)) {
      return false;
    }
    out.push_back(std::move(converted));
  }
  return true;
}

bool convert(plist_t node, int depth, nlohmann::json& out) {
  // The root is depth 0 and each nesting level adds one, so a list nested one level past the limit
  // fails as a whole.
  if (node == nullptr || depth > kMaximumPropertyListDepth) {
    return false;
  }
  switch (plist_get_node_type(node)) {
  case PLIST_DICT:
    return convertDictionary(node, depth, out);
  case PLIST_ARRAY:
    return convertArray(node, depth, out);
  case PLIST_STRING:
  case PLIST_KEY: {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    out = text == nullptr ? std::string() : std::string(text, length);
    // Text that is no UTF-8 would make the JSON value throw wherever it is written out.
    return unicode::isValidUTF8(out.get_ref<const std::string&>());
  }
  case PLIST_BOOLEAN: {
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    out = value != 0;
    return true;
  }
  case PLIST_UINT: {
    // Property-list integers are signed 64-bit; the library hands them over as their bits.
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    // A stored -1 arrives as 18446744073709551615 and comes out as -1 again.
    out = static_cast<std::int64_t>(value);
    return true;
  }
  case PLIST_REAL: {
    double value = 0;
    plist_get_real_val(node, &value);
    out = value;
    return true;
  }
  case PLIST_DATE: {
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    // Seconds from 2001 shifted to the Unix epoch: 0 seconds and 500000 microseconds give
    // 978307200.5.
    out = kSecondsFrom1970To2001 + seconds + microseconds / 1e6;
    return true;
  }
  case PLIST_DATA: {
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    out =
        nlohmann::json::binary(bytes == nullptr ? std::vector<std::uint8_t>()
                                                : std::vector<std::uint8_t>(begin, begin + length));
    return true;
  }
  case PLIST_UID: {
    std::uint64_t value = 0;
    plist_get_uid_val(node, &value);
    out = nlohmann::json{{"CF$UID", value}};
    return true;
  }
  // PLIST_NONE, and any type not listed, falls through to failure.
  case PLIST_NONE:
    break;
  }
  return false;
}

} // namespace

std::expected<nlohmann::json, PropertyListError> LinuxPropertyList::read(const URL& url) const {
  // O_NOFOLLOW refuses a final symbolic link, and O_NONBLOCK keeps an open of a FIFO from waiting
  // before the regular-file check rejects it.
  const UniqueFd fd(open(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return std::unexpected{PropertyListError::cannotOpen};
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) {
    return std::unexpected{PropertyListError::readFailed};
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected{PropertyListError::notARegularFile};
  }
  if (static_cast<std::uint64_t>(status.st_size) > maximumFileSize) {
    return std::unexpected{PropertyListError::tooLarge};
  }
  // The file may grow after the fstat: read one byte past the limit to notice.
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // When the buffer is full yet more may come, it grows by doubling up to one byte past the
    // limit; filling that too means the file is over the limit. With a 100-byte file that grew,
    // the 101-byte buffer fills and becomes 202 bytes, and so on.
    if (filled == bytes.size()) {
      if (bytes.size() > maximumFileSize) {
        return std::unexpected{PropertyListError::tooLarge};
      }
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, maximumFileSize + 1));
    }
    const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::unexpected{PropertyListError::readFailed};
    }
    if (count == 0) {
      break;
    }
    filled += static_cast<std::size_t>(count);
  }
  // Drops the unused tail, including the extra byte when the file did not grow.
  bytes.resize(filled);
  return parse(bytes);
}

std::expected<nlohmann::json, PropertyListError>
LinuxPropertyList::parse(std::string_view bytes) const {
  // Checked again here, since parse() may be called on bytes that did not come through read().
  if (bytes.size() > maximumFileSize) {
    return std::unexpected{PropertyListError::tooLarge};
  }
  if (bytes.empty()) {
    return std::unexpected{PropertyListError::malformed};
  }
  // The library takes whatever starts so for a binary list and anything else for an XML list,
  // and must never see a list it cannot read or free without harm.
  if ((bytes.starts_with("bplist") ? binaryPropertyListFault(bytes)
                                   : xmlPropertyListFault(bytes)) != nullptr) {
    return std::unexpected{PropertyListError::malformed};
  }
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  const PlistHandle root(raw);
  nlohmann::json result;
  // A null root means the library could not parse the bytes.
  if (!root || !convert(root.get(), 0, result)) {
    return std::unexpected{PropertyListError::malformed};
  }
  return result;
}

} // namespace lmr::platform
