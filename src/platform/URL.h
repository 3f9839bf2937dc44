#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lmr {

// A file URL: an absolute host path and whether it names a directory. The absolute string is
// "file://" followed by the percent-encoded path, with a trailing "/" for directories, as the
// target system writes file URLs. Equality and hashing follow the path under canonical Unicode
// equivalence (a precomposed and a decomposed accent name the same file); the directory flag
// takes no part in them.
class URL {
public:
  URL() = default;
  // `path` is an absolute path; a trailing "/" is dropped (except for "/" itself) and a path
  // ending in "/" is taken as a directory. Repeated "/" are folded into one. A relative path is
  // taken relative to the working directory, as the target system does.
  static URL fileURL(std::string_view path, bool isDirectory = false);
  // Parses an absolute "file://" URL string (percent-encoded); none when it is not one. The host
  // is empty or "localhost"; a query or fragment ends the path; characters that a URL must
  // escape, a broken escape, or an escaped NUL make the string invalid.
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

  // The path of this URL below `folder` ("" for the folder itself), or none when this URL is
  // not inside it. Whole components are compared, under canonical equivalence: "/var/rootx" is
  // not inside "/var/root".
  std::optional<std::string> pathRelativeTo(const URL& folder) const;
  bool isInside(const URL& folder) const { return pathRelativeTo(folder).has_value(); }

  // Appends the absolute string of a path to `out` without building a URL: the per-entry form
  // of absoluteString() for tree walks.
  static void appendAbsoluteString(std::string& out, std::string_view path, bool isDirectory);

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
