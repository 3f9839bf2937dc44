#pragma once

#include "platform/DirectoryWalk.h"
#include "platform/FileStatus.h"
#include "platform/FoundFile.h"
#include "platform/URL.h"
#include "sanitizers/ScanBounds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lmr {

// One file the duplicate search may compare: its host path, its logical size, and which file
// the walk met there, with what the walk's examination of it gave (its metadata comes from it).
struct DuplicateCandidate {
  std::string path;
  std::uint64_t size = 0;
  platform::FileIdentity identity;
  platform::FileStatus status;
};

// The walk of the duplicate search: it collects the files of positive size below its roots that
// pass the skip rules. Hidden items are never visited. Packages are not entered, except that of
// a Photos library package its "Masters" and "Previews" folders are walked, packages inside
// them included. An item is skipped (with everything below it) when its lower-cased path
// contains a lower-cased string of the excluded list, or when its fourth path component ("/"
// counting as the first) is "Library" or begins with ".".
//
// A walk never follows a symbolic link it meets: a link is never a candidate, and a library
// package that is a link is not entered. The folders directly below a root are
// walked side by side; the files are listed as one walk of the root would meet them.
//
// A walk for an unprivileged user (`reader`) lists only the folders that user could list
// itself, each below its home (see platform::WalkReach); a folder left out is logged. With
// `collected`, a file is recorded only while that allowance admits it; the walk goes on
// counting what it leaves out.
class DuplicateSanitizerWalk {
public:
  explicit DuplicateSanitizerWalk(const std::vector<std::string>& excluded,
                                  const std::optional<platform::FileReader>& reader = std::nullopt,
                                  ScanAllowance* collected = nullptr);

  // Walks one root (nothing happens when the root cannot be opened as a folder).
  void walkRoot(const URL& root);

  // The sum of the sizes recorded, one term per recording (a file met twice counts twice).
  std::uint64_t total() const { return total_; }
  // One entry per path, in the order the files were first met.
  const std::vector<DuplicateCandidate>& candidates() const { return candidates_; }

private:
  enum class Options {
    mainWalk,    // hidden items skipped, packages not entered
    libraryWalk, // hidden items skipped, packages entered
  };

  // What one piece of the walk recorded, in the order it met the files.
  struct Part {
    std::vector<DuplicateCandidate> files;
    std::uint64_t total = 0;
  };

  void scan(const std::string& path, Options options, Part& part) const;
  platform::WalkControl visit(const platform::WalkEntry& entry, Options options, Part& part) const;
  bool isExcluded(const platform::WalkEntry& entry) const;
  void merge(Part& part);

  std::optional<platform::WalkReach> reach_;
  ScanAllowance* collected_;
  std::vector<std::string> excludedKeys_;
  std::size_t longestKey_ = 0;
  std::uint64_t total_ = 0;
  std::vector<DuplicateCandidate> candidates_;
  std::unordered_map<std::string, std::size_t> indexByPath_;
};

} // namespace lmr
