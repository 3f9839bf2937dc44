#pragma once

#include <string>
#include <string_view>

namespace lmr {

struct FileManager {
  // A launchd job's file name from its name: unchanged when it ends in "plist" (with or without
  // a dot before it), otherwise with ".plist" added.
  static std::string addPlistExtensionIfNeeded(std::string_view name) {
    std::string fileName(name);
    if (!name.ends_with("plist")) {
      fileName.append(".plist");
    }
    return fileName;
  }
};

} // namespace lmr
