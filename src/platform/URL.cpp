#include "platform/URL.h"

#include "platform/Unicode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <vector>

namespace lmr {

namespace {

// Matched without regard to letter case when parsing, written exactly so when encoding.
constexpr std::string_view kScheme = "file://";

// The characters a file URL's path carries unescaped: unreserved, sub-delimiters, ":", "@" and
// "/". Everything else, including every byte of a non-ASCII character, is percent-encoded.
constexpr std::array<bool, 256> makePathAllowed() {
  // Value-initialised, so every byte starts disallowed; bytes above 127 are never set and are
  // always escaped.
  std::array<bool, 256> allowed{};
  for (int c = 'a'; c <= 'z'; ++c) {
    allowed[c] = true;
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    allowed[c] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    allowed[c] = true;
  }
  for (char c : std::string_view("-._~!$&'()*+,;=:@/")) {
    allowed[static_cast<unsigned char>(c)] = true;
  }
  return allowed;
}
constexpr std::array<bool, 256> kPathAllowed = makePathAllowed();

// -1 marks a character that is not a hexadecimal digit, which fromString refuses.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters fold; every other byte is compared as it is.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Starts at PATH_MAX and doubles while getcwd reports ERANGE; any other failure, such as a deleted
// working folder, gives "/", so a relative path then resolves under the root.
std::string workingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return "/";
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Folds repeated "/" and drops a trailing one (except for "/" itself).
std::string normalisedPath(std::string_view path) {
  std::string result;
  result.reserve(path.size());
  // "//a///b/" becomes "/a/b/" here and "/a/b" below; "." and ".." components stay as they are.
  for (char c : path) {
    if (c == '/' && !result.empty() && result.back() == '/') {
      continue;
    }
    result.push_back(c);
  }
  if (result.size() > 1 && result.back() == '/') {
    result.pop_back();
  }
  return result;
}

// Index of the first character of the last component ("" and "/" have none).
std::size_t lastComponentStart(const std::string& path) {
  // For "/a/b" the slash is at 2, so the component starts at 3 ("b"); for "/" it starts at 1, the
  // end, giving an empty component.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The position of the extension's dot in the last component, or npos: a leading dot (hidden
// name) or a trailing dot is no extension.
std::size_t extensionDot(const std::string& path) {
  const std::size_t start = lastComponentStart(path);
  const std::size_t dot = path.rfind('.');
  // "/x/.profile" has its dot at the component start, so no extension; for "/x.d/file" the last
  // dot (2) lies before the component start (5), so none either; "/x/a.tar.gz" gives the dot
  // before "gz".
  if (dot == std::string::npos || dot <= start || dot + 1 == path.size()) {
    return std::string::npos;
  }
  return dot;
}

} // namespace

URL URL::fileURL(std::string_view path, bool isDirectory) {
  URL url;
  const bool endsWithSlash = !path.empty() && path.back() == '/';
  // A relative path is joined to the working folder; an empty one names that folder itself and is
  // marked a directory.
  if (path.empty() || path.front() != '/') {
    url.path_ = normalisedPath(workingDirectory() + "/" + std::string(path));
    url.isDirectory_ = isDirectory || endsWithSlash || path.empty();
  } else {
    url.path_ = normalisedPath(path);
    url.isDirectory_ = isDirectory || endsWithSlash;
  }
  // The root is a directory whatever the caller passed.
  if (url.path_ == "/") {
    url.isDirectory_ = true;
  }
  return url;
}

std::optional<URL> URL::fromString(std::string_view text) {
  if (text.size() < kScheme.size() ||
      !equalsIgnoringCase(text.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  text.remove_prefix(kScheme.size());
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view host = text.substr(0, slash);
  if (!host.empty() && !equalsIgnoringCase(host, "localhost")) {
    return std::nullopt;
  }
  std::string_view encoded = text.substr(slash);
  // A query or fragment is dropped, never decoded into the path.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));

  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      // Fewer than two characters after "%", as in a trailing "%4", is refused.
      if (i + 2 >= encoded.size()) {
        return std::nullopt;
      }
      const int high = hexValue(encoded[i + 1]);
      const int low = hexValue(encoded[i + 2]);
      // "%00" is refused, so the decoded path never holds a NUL byte; "%2F" decodes to "/" and
      // acts as a separator.
      if (high < 0 || low < 0 || (high == 0 && low == 0)) {
        return std::nullopt;
      }
      path.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (kPathAllowed[static_cast<unsigned char>(c)]) {
      path.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  // The decoded path always starts with "/", so fileURL never anchors it to the working folder; a
  // trailing slash marks it a directory.
  return fileURL(path);
}

void URL::appendAbsoluteString(std::string& out, std::string_view path, bool isDirectory) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += kScheme;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (kPathAllowed[byte]) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // A space (0x20) becomes "%20"; hexadecimal digits are upper case.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  // The root already ends in "/", so only other directories get one added.
  if (isDirectory && !(path.size() == 1 && path.front() == '/')) {
    out.push_back('/');
  }
}

std::string URL::absoluteString() const {
  // A URL with no path encodes as the empty string, not as a bare scheme.
  if (path_.empty()) {
    return {};
  }
  std::string result;
  result.reserve(kScheme.size() + path_.size() + 8);
  appendAbsoluteString(result, path_, isDirectory_);
  return result;
}

std::string URL::lastPathComponent() const {
  if (path_ == "/") {
    return path_;
  }
  return path_.substr(lastComponentStart(path_));
}

std::string URL::pathExtension() const {
  const std::size_t dot = extensionDot(path_);
  return dot == std::string::npos ? std::string() : path_.substr(dot + 1);
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
  URL url = *this;
  bool appended = false;
  std::size_t position = 0;
  // Splits on "/" and skips empty pieces: appending "a//b/" adds "/a/b" and, through its trailing
  // slash, marks the result a directory.
  while (position < component.size()) {
    const std::size_t end = std::min(component.find('/', position), component.size());
    if (end > position) {
      // No slash is added after a path already ending in one, such as "/".
      if (url.path_.empty() || url.path_.back() != '/') {
        url.path_.push_back('/');
      }
      url.path_.append(component.substr(position, end - position));
      appended = true;
    }
    position = end + 1;
  }
  const bool markedDirectory = isDirectory || (!component.empty() && component.back() == '/');
  // When nothing was appended (an empty or all-slash component), the URL keeps its own flag, set
  // also if the component asked for a directory.
  url.isDirectory_ = appended ? markedDirectory : (isDirectory_ || markedDirectory);
  return url;
}

URL URL::deletingLastPathComponent() const {
  if (path_.empty() || path_ == "/") {
    return *this;
  }
  const std::size_t start = lastComponentStart(path_);
  // "/a/b" starts its last component at 3, leaving "/a"; "/a" starts it at 1, leaving "/". The
  // parent is always a directory.
  return fileURL(start <= 1 ? std::string_view("/") : std::string_view(path_).substr(0, start - 1),
                 true);
}

URL URL::deletingPathExtension() const {
  const std::size_t dot = extensionDot(path_);
  if (dot == std::string::npos) {
    return *this;
  }
  URL url = *this;
  // "/x/a.tar.gz" becomes "/x/a.tar"; the directory flag is kept.
  url.path_.resize(dot);
  return url;
}

URL URL::appendingPathExtension(std::string_view extension) const {
  // An extension holding "/" would add a component, so it leaves the URL unchanged, as an empty
  // extension or a root or empty path does.
  if (extension.empty() || path_.empty() || path_ == "/" ||
      extension.find('/') != std::string_view::npos) {
    return *this;
  }
  URL url = *this;
  url.path_.push_back('.');
  url.path_.append(extension);
  return url;
}

// "/Users/a/b" relative to "/Users" gives "a/b", to itself gives "", and to "/" gives "Users/a/b";
// "/Usersx" fails against "/Users" because whole components are compared.
std::optional<std::string> URL::pathRelativeTo(const URL& folder) const {
  if (path_.empty() || folder.path_.empty()) {
    return std::nullopt;
  }
  std::string_view rest = path_;
  std::string_view base = folder.path_;
  // Both paths are absolute and normalised: walk the folder's components one by one.
  while (!base.empty()) {
    base.remove_prefix(1); // the "/" before the next component
    rest.remove_prefix(1);
    if (base.empty()) {
      break; // the folder is "/"
    }
    const std::size_t baseEnd = std::min(base.find('/'), base.size());
    const std::size_t restEnd = std::min(rest.find('/'), rest.size());
    if (!unicode::canonicallyEqual(base.substr(0, baseEnd), rest.substr(0, restEnd))) {
      return std::nullopt;
    }
    base.remove_prefix(baseEnd);
    rest.remove_prefix(restEnd);
    // The folder still has components but the path ran out, as "/a" against "/a/b", so the path is
    // not inside it.
    if (!base.empty() && rest.empty()) {
      return std::nullopt;
    }
  }
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  return std::string(rest);
}

bool URL::operator==(const URL& other) const {
  // The directory flag takes no part, so "/a" and a directory URL of "/a" compare equal.
  return unicode::canonicallyEqual(path_, other.path_);
}

std::size_t URL::hash() const {
  // Built on the same canonical form as operator==, so URLs that compare equal go to the same
  // bucket.
  return unicode::canonicalHash(path_);
}

} // namespace lmr
