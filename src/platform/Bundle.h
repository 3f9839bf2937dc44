#pragma once

#include "platform/URL.h"

#include <optional>
#include <string>
#include <string_view>

namespace lmr::platform {

// The running program's bundle: a folder holding Contents/Resources. See LinuxBundle for where
// it is looked for.
class Bundle {
public:
  virtual ~Bundle() = default;
  // The bundle folder ("<...>/LMRd.app"); none when the program has no bundle.
  virtual std::optional<URL> bundleURL() const = 0;

  // "<bundle>/Contents/Resources/<name>.<extension>" when something exists there (an empty
  // extension adds no dot); none otherwise.
  std::optional<URL> urlForResource(std::string_view name, std::string_view extension) const;
};

class PropertyList;

// A text value of a bundle's Contents/Info.plist ("CFBundleIdentifier", "CFBundleExecutable",
// ...); none when the file cannot be read or the value is not text.
std::optional<std::string> infoPlistString(const URL& bundleFolder, std::string_view key,
                                           const PropertyList& propertyList);

} // namespace lmr::platform
