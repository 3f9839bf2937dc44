#pragma once

#include "platform/PropertyList.h"
#include "platform/SearchPaths.h"
#include "platform/Workspace.h"

#include <memory>

namespace lmr::platform {

// Applications are the "*.app" bundles directly inside the application folders of the user and
// local domains (in that order); an application is opened by starting its bundle's executable,
// Contents/MacOS/<CFBundleExecutable>, from an argument vector, as LinuxProcesses::launch starts
// a program, in a session of its own.
class LinuxWorkspace final : public Workspace {
public:
  LinuxWorkspace(std::shared_ptr<const SearchPaths> searchPaths,
                 std::shared_ptr<const PropertyList> propertyList)
      : searchPaths_(std::move(searchPaths)), propertyList_(std::move(propertyList)) {}

  std::optional<std::string> absolutePathForAppBundle(std::string_view identifier) const override;
  bool openFile(const std::string& path) const override;

private:
  std::shared_ptr<const SearchPaths> searchPaths_;
  std::shared_ptr<const PropertyList> propertyList_;
};

} // namespace lmr::platform
