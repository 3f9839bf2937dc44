#pragma once

#include <memory>

namespace lmr::platform {

class SearchPaths;
class ProcessIdentity;
class FileSystem;
class TypeIdentifiers;
class PropertyList;
class Metadata;
class Digest;
class Bundle;
class Processes;
class PhotosApplication;
class Delay;
class HostMemory;
class Accounts;
class Clock;
class FileWatcher;
class AgentLink;
class ScriptBridge;

// The seams of the process. Classes whose constructors are fixed reach the platform through
// Platform::current(); it starts out with the Linux implementations, and a test replaces the
// seams it fakes (tests/support has a scoped override that puts the old ones back).
struct Platform {
  std::shared_ptr<SearchPaths> searchPaths;
  std::shared_ptr<ProcessIdentity> processIdentity;
  std::shared_ptr<FileSystem> fileSystem;
  std::shared_ptr<TypeIdentifiers> typeIdentifiers;
  std::shared_ptr<PropertyList> propertyList;
  std::shared_ptr<Metadata> metadata;
  std::shared_ptr<Digest> digest;
  std::shared_ptr<Bundle> bundle;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<PhotosApplication> photosApplication;
  std::shared_ptr<Delay> delay;
  std::shared_ptr<HostMemory> hostMemory;
  std::shared_ptr<Accounts> accounts;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<FileWatcher> fileWatcher;
  std::shared_ptr<AgentLink> agentLink;
  std::shared_ptr<ScriptBridge> scriptBridge;

  static Platform& current();
  // The real implementations of every seam.
  static Platform native();
};

} // namespace lmr::platform
