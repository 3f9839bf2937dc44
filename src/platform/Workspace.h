#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lmr::platform {

// Finding and opening applications, as the logged-in user.
class Workspace {
public:
  virtual ~Workspace() = default;
  // The bundle folder of the installed application with that identifier, if any.
  virtual std::optional<std::string> absolutePathForAppBundle(std::string_view identifier) const = 0;
  // Opens an application bundle; says whether it could be started.
  virtual bool openFile(const std::string& path) const = 0;
};

} // namespace lmr::platform
