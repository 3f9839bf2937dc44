/*
 * Encodes and decodes the messages of a repair: its request, its answer, and a list of removed
 * masters. Each message is a run of records, each one a one-letter tag, the decimal length of its
 * bytes, a colon, the bytes and a newline, closed by a Z record; "L2:/a\n" holds the path "/a".
 * Decoders take the records through RecordReader and refuse anything malformed, unknown, repeated
 * where one is allowed, or followed by text after the end. MessageEnd tells, as text arrives,
 * whether a whole message is in, so reading can stop before decoding.
 */
#include "photos/RepairMessages.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace lmr::photos {

namespace {

using namespace std::string_view_literals;

constexpr char kEnd = 'Z';
constexpr char kReady = 'K';
constexpr char kRemoved = 'R';
// The longest a record's head may be: its tag, ten digits and the colon.
constexpr std::size_t kLongestHead = 12;

void put(std::string& out, char tag, std::string_view bytes) {
  out += tag;
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
  out += '\n';
}

void putNumber(std::string& out, char tag, std::uint64_t value) {
  put(out, tag, std::to_string(value));
}

struct Record {
  char tag;
  std::string_view bytes;
};

// Takes the records of `text` one by one; each must be whole and well formed.
class RecordReader {
public:
  explicit RecordReader(std::string_view text) : rest_(text) {}

  bool done() const { return rest_.empty(); }

  std::expected<Record, std::string> next() {
    const std::size_t colon = rest_.find(':');
    // The colon must follow the tag and one to ten digits. A colon at index 1 means no digits, and
    // one at 12 or beyond means eleven or more, so both "L:" and an eleven-digit length are
    // refused here.
    if (rest_.size() < 3 || colon == std::string_view::npos || colon < 2 || colon >= kLongestHead) {
      return std::unexpected{std::string("a record is malformed")};
    }
    std::size_t length = 0;
    const std::string_view digits = rest_.substr(1, colon - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // The length is refused when it holds a non-digit, has a leading zero (only "0" itself may
    // start with 0), exceeds the bytes left, or is not followed right after its bytes by a
    // newline. For "L2:/a\n" the colon is at 2, the newline at 5, and six characters are removed.
    if (error != std::errc{} || end != digits.data() + digits.size() ||
        (digits.size() > 1 && digits.front() == '0') || length > rest_.size() - colon - 1 ||
        rest_.size() - colon - 1 - length < 1 || rest_[colon + 1 + length] != '\n') {
      return std::unexpected{std::string("a record's length is malformed")};
    }
    const Record record{rest_.front(), rest_.substr(colon + 1, length)};
    rest_.remove_prefix(colon + 2 + length);
    return record;
  }

private:
  std::string_view rest_;
};

// Accepts only unsigned decimal digits that fill the record and fit 64 bits; leading zeros pass
// here, unlike in a record's length.
std::expected<std::uint64_t, std::string> numberOf(const Record& record) {
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(record.bytes.data(), record.bytes.data() + record.bytes.size(), value);
  if (record.bytes.empty() || error != std::errc{} ||
      end != record.bytes.data() + record.bytes.size()) {
    return std::unexpected{std::string("record ") + record.tag + " is not a number"};
  }
  return value;
}

// The value is read as 64 bits first, so a negative code is allowed, but one outside int's range
// is refused rather than cut down.
std::expected<int, std::string> codeOf(const Record& record) {
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(record.bytes.data(), record.bytes.data() + record.bytes.size(), value);
  if (record.bytes.empty() || error != std::errc{} ||
      end != record.bytes.data() + record.bytes.size() || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    return std::unexpected{std::string("record ") + record.tag + " is not a result code"};
  }
  return static_cast<int>(value);
}

// A file suffix must start with "/", be longer than "/" alone, and hold no NUL byte: "/a" passes,
// while "/" and "a" fail.
bool isLibraryFile(std::string_view suffix) {
  return suffix.size() > 1 && suffix.front() == '/' && suffix.find('\0') == std::string_view::npos;
}

} // namespace

// Writes the records in a fixed order with the end last; the decoder accepts them in any order.
std::string encodeRequest(const RepairRequest& request) {
  std::string out;
  put(out, 'L', request.library);
  putNumber(out, 'D', request.identity.device);
  putNumber(out, 'I', request.identity.inode);
  putNumber(out, 'U', request.owner);
  put(out, 'Y', request.layout == LibraryLayout::current ? "current"sv : "legacy"sv);
  putNumber(out, 'T', static_cast<std::uint64_t>(request.limits.time.count()));
  putNumber(out, 'M', request.limits.memoryBytes);
  for (const std::string& removed : request.removed) {
    put(out, kRemoved, removed);
  }
  put(out, kEnd, "");
  return out;
}

std::expected<RepairRequest, std::string> decodeRequest(std::string_view text) {
  RepairRequest request;
  RecordReader reader(text);
  bool ended = false;
  // Stops at the end record. A later L, Y or number record replaces an earlier one, each R adds an
  // entry, and a field with no record keeps RepairRequest's default.
  while (!reader.done() && !ended) {
    const auto record = reader.next();
    if (!record) {
      return std::unexpected{record.error()};
    }
    std::expected<std::uint64_t, std::string> number = 0;
    switch (record->tag) {
    case 'L':
      request.library = record->bytes;
      break;
    case kRemoved:
      request.removed.emplace_back(record->bytes);
      break;
    case 'Y':
      if (record->bytes != "current" && record->bytes != "legacy") {
        return std::unexpected{std::string("the layout is unknown")};
      }
      request.layout = record->bytes == "current" ? LibraryLayout::current : LibraryLayout::legacy;
      break;
    case kEnd:
      ended = true;
      break;
    default:
      number = numberOf(*record);
      if (!number) {
        return std::unexpected{number.error()};
      }
      if (record->tag == 'D') {
        request.identity.device = *number;
      } else if (record->tag == 'I') {
        request.identity.inode = *number;
      } else if (record->tag == 'U' && *number <= std::numeric_limits<uid_t>::max()) {
        request.owner = static_cast<uid_t>(*number);
      } else if (record->tag == 'T' && *number <= std::numeric_limits<std::int32_t>::max()) {
        request.limits.time = std::chrono::milliseconds(*number);
      } else if (record->tag == 'M') {
        request.limits.memoryBytes = static_cast<std::size_t>(*number);
      } else {
        return std::unexpected{std::string("record ") + record->tag + " is unknown"};
      }
    }
  }
  // Text after the end record, or no end record at all, refuses the whole request.
  if (!ended || !reader.done()) {
    return std::unexpected{std::string("the request is not whole")};
  }
  return request;
}

std::string encodeAnswer(const RepairAnswer& answer) {
  std::string out;
  if (answer.ready) {
    put(out, kReady, "");
  }
  for (const std::string& file : answer.files) {
    put(out, 'F', file);
  }
  for (const std::string& note : answer.notes) {
    put(out, 'N', note);
  }
  if (answer.error) {
    put(out, 'C', std::to_string(answer.error->code));
    put(out, 'X', std::to_string(answer.error->extendedCode));
    put(out, 'E', answer.error->message);
  }
  if (answer.stopped) {
    put(out, 'S', *answer.stopped);
  }
  put(out, kEnd, "");
  return out;
}

std::expected<RepairAnswer, std::string> decodeAnswer(std::string_view text) {
  RepairAnswer answer;
  RecordReader reader(text);
  bool ended = false;
  std::optional<int> code;
  std::optional<int> extended;
  std::optional<std::string> message;
  // The error's code, extended code and message are gathered separately and joined only once the
  // whole answer is read, since they may come in any order.
  while (!reader.done() && !ended) {
    const auto record = reader.next();
    if (!record) {
      return std::unexpected{record.error()};
    }
    switch (record->tag) {
    case kReady:
      if (!record->bytes.empty() || answer.ready) {
        return std::unexpected{std::string("its readiness is malformed")};
      }
      answer.ready = true;
      break;
    case 'F':
      if (!isLibraryFile(record->bytes)) {
        return std::unexpected{std::string("a file is not a path inside the library")};
      }
      answer.files.emplace_back(record->bytes);
      break;
    case 'N':
      // A note is refused once kMostRepairNotes are held or when it is longer than
      // kLongestRepairNote, which bounds what an answer can make the reader keep.
      if (answer.notes.size() == kMostRepairNotes || record->bytes.size() > kLongestRepairNote) {
        return std::unexpected{std::string("it says too much")};
      }
      answer.notes.emplace_back(record->bytes);
      break;
    case 'C':
    case 'X': {
      const auto value = codeOf(*record);
      // An unreadable value reports its own error; a second value for the same tag reports the
      // repeat.
      if (!value || (record->tag == 'C' ? code : extended)) {
        return std::unexpected{value ? "a result code is given twice" : value.error()};
      }
      (record->tag == 'C' ? code : extended) = *value;
      break;
    }
    case 'E':
    case 'S':
      if (record->bytes.size() > kLongestRepairNote ||
          (record->tag == 'E' ? message : answer.stopped)) {
        return std::unexpected{std::string("a reason is too long or given twice")};
      }
      (record->tag == 'E' ? message : answer.stopped) = std::string(record->bytes);
      break;
    case kEnd:
      ended = record->bytes.empty();
      if (!ended) {
        return std::unexpected{std::string("its end is malformed")};
      }
      break;
    default:
      return std::unexpected{std::string("record ") + record->tag + " is unknown"};
    }
  }
  if (!ended || !reader.done()) {
    return std::unexpected{std::string("it is not whole")};
  }
  // The code, extended code and message must be all present or all absent.
  if (code.has_value() != message.has_value() || extended.has_value() != code.has_value()) {
    return std::unexpected{std::string("its error is not whole")};
  }
  // Readiness and an error exclude each other, a zero code is refused, and a stop reason is
  // accepted only beside an error.
  if (code && answer.ready) {
    return std::unexpected{std::string("it is ready with an error")};
  }
  if (code) {
    if (*code == 0) {
      return std::unexpected{std::string("its error has no code")};
    }
    answer.error = PhotosDBError{*code, *extended, std::move(*message)};
  } else if (answer.stopped) {
    return std::unexpected{std::string("it was stopped without an error")};
  }
  return answer;
}

std::string encodeRemoved(const std::vector<std::string>& removed) {
  std::string out;
  for (const std::string& path : removed) {
    put(out, kRemoved, path);
  }
  put(out, kEnd, "");
  return out;
}

std::expected<std::vector<std::string>, std::string> decodeRemoved(std::string_view text) {
  std::vector<std::string> removed;
  RecordReader reader(text);
  while (!reader.done()) {
    const auto record = reader.next();
    if (!record) {
      return std::unexpected{record.error()};
    }
    // Only an empty end record that is also the last record closes the list: "Z0:\n" alone gives
    // an empty list, while empty text, or anything after the end, is not whole.
    if (record->tag == kEnd && record->bytes.empty() && reader.done()) {
      return removed;
    }
    if (record->tag != kRemoved) {
      return std::unexpected{std::string("record ") + record->tag + " is unknown"};
    }
    removed.emplace_back(record->bytes);
  }
  return std::unexpected{std::string("the list of removed masters is not whole")};
}

// Scans from next_, which is kept between calls, so each call on the grown text reads only records
// not yet passed. It answers true once an end record has been passed whole, or once the head can
// no longer be valid, so the caller stops waiting and the decoder reports the fault. It answers
// false while the last record is still incomplete.
bool MessageEnd::reached(std::string_view text) {
  while (next_ < text.size()) {
    const std::string_view rest = text.substr(next_);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      // No colon yet: the head is hopeless only once twelve or more bytes have come without one.
      return rest.size() >= kLongestHead;
    }
    std::size_t length = 0;
    const std::string_view digits = rest.substr(1, colon - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (colon < 2 || colon >= kLongestHead || error != std::errc{} ||
        end != digits.data() + digits.size()) {
      return true;
    }
    // The bytes and their newline are not all in, so next_ stays put and the next call reads this
    // record again. With "R2:/a" the part after the colon is 2 bytes, not more than the length 2.
    if (rest.size() - colon - 1 <= length) {
      return false;
    }
    // The newline itself is checked by the decoders, not here. For "R2:/a\nZ0:\n", next_ moves by
    // 6 and then by 4, and the Z record ends the scan at 10.
    next_ += colon + 2 + length;
    if (rest.front() == kEnd) {
      return true;
    }
  }
  return false;
}

} // namespace lmr::photos
