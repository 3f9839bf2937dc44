#pragma once

#include "platform/URL.h"

#include <string>
#include <string_view>

namespace lmr::test {

// A fresh folder under /tmp for one test, removed with everything in it (links are removed,
// never followed) on destruction. The helpers take paths relative to the folder and create
// missing parent folders; a failure fails the test.
class TempDir {
public:
  TempDir();
  // The same under `base` instead of /tmp.
  explicit TempDir(std::string_view base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The host path of `relative` inside the folder.
  std::string path(std::string_view relative) const;
  URL url() const { return URL::fileURL(path_, true); }

  void makeDirectories(std::string_view relative) const;
  void writeFile(std::string_view relative, std::string_view content = {}) const;
  void makeSymlink(std::string_view target, std::string_view relative) const;

private:
  std::string path_;
};

} // namespace lmr::test
