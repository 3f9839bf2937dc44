/*
 * Builds the pieces of one log line without keeping state. linePrefix joins a tag with the file
 * name and bare function name taken from a std::source_location. formatMessage fills a
 * printf-style format from arguments already turned into text. oneLine escapes control characters
 * so that a message stays on one line. The anonymous-namespace helpers find name boundaries,
 * matching parentheses, operator names and conversions.
 */
#include "foundation/LogLine.h"

#include "platform/ProcessIdentity.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cctype>

namespace lmr::logging {

namespace {

// '~' counts as part of a name so that a destructor such as "~Queue" is taken whole when scanning
// back from its "(".
bool isIdentifierCharacter(char character) {
  return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '_' ||
         character == '~';
}

// True only when `word` stands alone: "operator" inside "my_operator" or "operators" does not
// match, because of the boundary checks on both sides.
bool isWordAt(std::string_view text, std::size_t position, std::string_view word) {
  if (text.substr(position, word.size()) != word) {
    return false;
  }
  const std::size_t end = position + word.size();
  return (position == 0 || !isIdentifierCharacter(text[position - 1])) &&
         (end == text.size() || !isIdentifierCharacter(text[end]));
}

// Index of the ")" closing the "(" at `open`, or npos.
std::size_t closingParenthesis(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t index = open; index < text.size(); ++index) {
    if (text[index] == '(') {
      ++depth;
    } else if (text[index] == ')' && --depth == 0) {
      return index;
    }
  }
  return std::string_view::npos;
}

// Takes the name from the "operator" at `start` up to its parameter list. A call operator's own
// "()" is skipped first, so "operator()(int)" gives "operator()" and "bool operator==(const A&)"
// gives "operator==". Spaces before the "(" are trimmed, and with no "(" the rest of the signature
// is taken.
std::string operatorName(std::string_view signature, std::size_t start) {
  std::size_t end = start + std::string_view("operator").size();
  if (signature.substr(end, 2) == "()") {
    end += 2;
  }
  end = std::min(signature.find('(', end), signature.size());
  while (end > start && signature[end - 1] == ' ') {
    --end;
  }
  return std::string(signature.substr(start, end - start));
}

// Length of a conversion's length modifier at the start of `text` ("", "l", "ll", "z", "q").
std::size_t lengthModifier(std::string_view text) {
  if (text.starts_with("ll")) {
    return 2;
  }
  if (text.starts_with('l') || text.starts_with('z') || text.starts_with('q')) {
    return 1;
  }
  return 0;
}

// Length of the conversion after a "%" that takes an argument, or 0 when it is none of ours.
std::size_t argumentConversion(std::string_view text) {
  if (text.starts_with('@') || text.starts_with('s')) {
    return 1;
  }
  const std::size_t modifier = lengthModifier(text);
  // For example, "lld" gives 3 and "zu" gives 2, while "lx" or "f" give 0 because the letter after
  // the modifier is not d, i or u.
  if (modifier < text.size() &&
      std::string_view("diu").find(text[modifier]) != std::string_view::npos) {
    return modifier + 1;
  }
  return 0;
}

} // namespace

std::string_view threadTag() {
  return platform::isMainThread() ? "Main" : "BG";
}

std::string fileNameOf(std::string_view path) {
  static constexpr std::string_view unknown = "Unknown file";
  if (!unicode::isValidUTF8(path)) {
    return std::string(unknown);
  }
  // Trailing slashes are dropped first, so "/a/b/" gives "b", and "///" ends empty and gives the
  // unknown text.
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string(unknown) : std::string(name);
}

std::string bareFunctionName(std::string_view signature) {
  int templateDepth = 0;
  for (std::size_t index = 0; index < signature.size(); ++index) {
    const char character = signature[index];
    // Only at template depth zero, so an "operator" inside template arguments is not taken for the
    // function's name.
    if (templateDepth == 0 && isWordAt(signature, index, "operator")) {
      return operatorName(signature, index);
    }
    if (character == '<') {
      ++templateDepth;
    } else if (character == '>') {
      templateDepth = templateDepth > 0 ? templateDepth - 1 : 0;
    } else if (templateDepth == 0 && character == '(') {
      // The first "(" at depth zero that follows a name ends the search. For "void
      // lmr::IPCConnection::start()" the walk back stops at ":" and gives "start".
      std::size_t start = index;
      while (start > 0 && isIdentifierCharacter(signature[start - 1])) {
        --start;
      }
      const std::string_view name = signature.substr(start, index - start);
      if (!name.empty() && name != "decltype") {
        return std::string(name);
      }
      // A parenthesised group that is not a parameter list: "(anonymous namespace)::",
      // "decltype(auto)" or a function-pointer return type.
      index = closingParenthesis(signature, index);
      // An unmatched "(" makes the signature unreadable, so it is returned whole. Otherwise the
      // loop's increment resumes just after the ")".
      if (index == std::string_view::npos) {
        break;
      }
    }
  }
  return std::string(signature);
}

std::string linePrefix(std::string_view tag, const std::source_location& site) {
  std::string prefix;
  prefix.reserve(64);
  prefix += '<';
  prefix += tag;
  prefix += "> ";
  prefix += fileNameOf(site.file_name());
  prefix += ' ';
  prefix += bareFunctionName(site.function_name());
  prefix += '[';
  prefix += std::to_string(site.line());
  prefix += "]: ";
  return prefix;
}

std::string oneLine(std::string line) {
  // The C1 controls U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f, which the mask
  // 0xe0 selects. The index check leaves a trailing lone 0xc2 as plain text.
  const auto isControl = [](std::string_view text, std::size_t index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    return byte < 0x20 || byte == 0x7f ||
           (byte == 0xc2 && index + 1 < text.size() &&
            (static_cast<unsigned char>(text[index + 1]) & 0xe0) == 0x80);
  };
  std::size_t index = 0;
  while (index < line.size() && !isControl(line, index)) {
    ++index;
  }
  if (index == line.size()) {
    return line; // the usual case: nothing to copy
  }
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string escaped = line.substr(0, index);
  escaped.reserve(line.size() + 16);
  for (; index < line.size(); ++index) {
    if (!isControl(line, index)) {
      escaped.push_back(line[index]);
      continue;
    }
    auto code = static_cast<unsigned char>(line[index]);
    if (code == 0xc2) {
      code = static_cast<unsigned char>(line[++index]);
    }
    switch (code) {
    case '\n':
      escaped += "\\n";
      break;
    case '\r':
      escaped += "\\r";
      break;
    case '\t':
      escaped += "\\t";
      break;
    default:
      escaped += "\\u{";
      escaped.push_back(hexDigits[code >> 4]);
      escaped.push_back(hexDigits[code & 0x0f]);
      escaped.push_back('}');
    }
  }
  return escaped;
}

std::string formatMessage(std::string_view format, const std::vector<std::string>& arguments) {
  std::string message;
  message.reserve(format.size() + 32);
  auto nextArgument = arguments.begin();
  while (!format.empty()) {
    const std::size_t percent = format.find('%');
    message += format.substr(0, percent);
    if (percent == std::string_view::npos) {
      break;
    }
    format.remove_prefix(percent + 1);
    if (format.starts_with('%')) {
      message += '%';
      format.remove_prefix(1);
      continue;
    }
    const std::size_t conversion = argumentConversion(format);
    // For an unknown sequence only the "%" is written, and the following text is copied on the
    // next pass, so "%x" stays "%x" and a final lone "%" stays too.
    if (conversion == 0) {
      message += '%';
      continue;
    }
    // For example, "%@ and %lld" with arguments {"a"} gives "a and ": the second conversion is
    // consumed but writes nothing.
    if (nextArgument != arguments.end()) {
      message += *nextArgument++;
    }
    format.remove_prefix(conversion);
  }
  return message;
}

} // namespace lmr::logging
