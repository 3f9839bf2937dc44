#pragma once

#include "platform/Bundle.h"

#include <string>
#include <string_view>

namespace lmr::platform {

// The bundle of program P whose executable lies in folder E is the first folder with a
// "Contents" folder among:
//   with LMR_BUNDLE_DIR=D set: D/P.app, then D/P (so the source tree's resources/ works),
//                              and nowhere else;
//   otherwise:                 E/P.app (build tree), then the installed bundle
//                              (E/../share/LMR/P.app with the default GNU layout).
class LinuxBundle final : public Bundle {
public:
  LinuxBundle(std::string programName, std::string executableFolder);
  // The bundle of the running executable (/proc/self/exe).
  static LinuxBundle ofRunningProgram();

  std::optional<URL> bundleURL() const override;

private:
  std::string programName_;
  std::string executableFolder_;
};

} // namespace lmr::platform
