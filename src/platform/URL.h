#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lmr {

// A file URL: an absolute host path and whether it names a directory. The absolute string is
// "file://" followed by the percent-encoded path, with a trailing "/" for directories, as the
// target system writes file URLs. Equality and hashing follow the path under canonical Unicode
// equivalence (a precomposed and a decomposed accent name the same file).
class URL {
public:
  URL() = default;
  // `path` is an absolute path; a trailing "/" is dropped (except for "/" itself) and a path
  // ending in "/" is taken as a directory.
  static URL fileURL(std::string_view path, bool isDirectory = false);
  // Parses an absolute "file://" URL string (percent-encoded); none when it is not one.
  static std::optional<URL> fromString(std::string_view text);

  const std::string& path() const { return path_; }
  bool hasDirectoryPath() const { return isDirectory_; }
  std::string absoluteString() const;
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  // Appends one or more components ("a/b" is two); leading and trailing "/" of the piece make
  // no difference except that a trailing "/" marks a directory.
  URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
  URL deletingLastPathComponent() const;
  URL deletingPathExtension() const;
  URL appendingPathExtension(std::string_view extension) const;

  bool operator==(const URL& other) const;
  std::size_t hash() const;
  std::string description() const { return absoluteString(); }

private:
  std::string path_;
  bool isDirectory_ = false;
};

struct URLHash {
  std::size_t operator()(const URL& url) const { return url.hash(); }
};

} // namespace lmr
