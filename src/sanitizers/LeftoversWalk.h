#pragma once

#include "platform/URL.h"
#include "sanitizers/LeftoversList.h"
#include "sanitizers/PatternMatcher.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// An item of a Library folder that belongs to an application.
struct LeftoverItem {
  std::string path; // host path
  bool isDirectory = false;
  std::uint64_t size = 0; // a regular file's logical size; 0 for anything else
  std::string owner;      // the name it was attributed to
};

// Attributes the items below the leftover folders to applications by name. An item belongs to
// the last entry of the list (in list order) one of whose fragments its path contains, "~" in a
// fragment standing for the user's home path; when no fragment matches, to the last of the
// fallback names that its path contains, letter case and accent spelling ignored. Both tests
// are one pass of a multi-pattern matcher over the path, carried from folder to child, so an
// item costs the length of its own name whatever the number of fragments.
class LeftoversWalk {
public:
  // `fallbackNames`: the names of installed applications without an entry in the list; a name
  // shorter than two characters would match nearly every path and takes no part.
  LeftoversWalk(const LeftoversList& list, std::string_view homePath,
                std::vector<std::string> fallbackNames);

  // Every item below `folder`, each folder before what it holds, attributed to a name for which
  // `isInstalled` answers true; items whose name has no installed application are passed over
  // (the fallback is not tried for them). One walk, its subtrees side by side; links are
  // neither followed nor sized. Nothing when `folder` cannot be walked.
  std::vector<LeftoverItem>
  attribute(const URL& folder, const std::function<bool(const std::string&)>& isInstalled) const;

private:
  std::vector<std::string> listNames_;
  std::vector<std::string> fallbackNames_;
  PatternMatcher fragments_;
  PatternMatcher names_;
};

} // namespace lmr
