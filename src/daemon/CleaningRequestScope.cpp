#include "daemon/CleaningRequestScope.h"

#include "foundation/RemoteMessageKey.h"
#include "foundation/ScanGroupName.h"
#include "foundation/ScanSubGroupName.h"
#include "models/StandardizedPath.h"
#include "platform/FileSystem.h"
#include "platform/JsonMember.h"
#include "platform/Platform.h"
#include "platform/URL.h"
#include "scan/RequestPath.h"
#include "scan/ScanGroup.h"

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

namespace lmr {

namespace {

using nlohmann::json;
using SubGroup = IPCShared::ScanSubGroupName;

// Whether the sub-group works only inside the home folder of the user it is built for.
bool staysInsideHome(SubGroup name) {
  switch (name) {
  case SubGroup::userCache:
  case SubGroup::userLog:
  case SubGroup::develJunk:
  case SubGroup::mailAttachments:
  case SubGroup::photosCache:
  case SubGroup::trashBin:
  case SubGroup::appsLeftovers:
  case SubGroup::duplicates:
  case SubGroup::bigFiles:
    return true;
  case SubGroup::systemCache:
  case SubGroup::systemLog:
  case SubGroup::i18nSystem:
  case SubGroup::i18nApps:
  case SubGroup::temporaryFiles:
  case SubGroup::memory:
  case SubGroup::applications:
    return false;
  }
  return false;
}

// The sub-groups walk the folder they are given.
bool searchesPath(SubGroup name) {
  return name == SubGroup::duplicates || name == SubGroup::bigFiles;
}

std::string inQuotes(std::string_view text) {
  return std::string("\"").append(text).append("\"");
}

bool holdsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

constexpr const char* userNameHoldsNul = "its user name holds a NUL byte";

// The absolute `path` with ".", ".." and repeated "/" taken out by their text alone (".." above
// "/" stays at "/"); none for a relative path. Linear in the path's length.
std::optional<std::string> lexicallyNormal(std::string_view path) {
  if (!path.starts_with('/')) {
    return std::nullopt;
  }
  return standardizedPath(path);
}

// What `path` names below `folder`, both lexically normal: "" for the folder itself, none when
// the path is not inside it (whole components only: "/Users/al" does not hold "/Users/alice").
std::optional<std::string> relativeInside(const std::string& path, const std::string& folder) {
  if (path == folder) {
    return std::string();
  }
  const std::size_t prefix = folder == "/" ? 1 : folder.size() + 1;
  if (path.size() > prefix && path.starts_with(folder) && path[prefix - 1] == '/') {
    return path.substr(prefix);
  }
  return std::nullopt;
}

// The module's "path" when it is a string; else "".
std::string pathOf(const json& module) {
  const auto pathValue = module.find(RemoteMessageKey::Scan::path);
  return pathValue != module.end() && pathValue->is_string() ? pathValue->get<std::string>() : "";
}

// What the path names below the peer's home, judged by their text alone; else why it may not be
// used.
std::expected<std::string, std::string> belowHome(const std::string& path,
                                                  const PeerIdentity& peer) {
  if (!peer.homeFolder) {
    return std::unexpected{std::string("the peer's account has no home folder")};
  }
  const std::optional<std::string> normal = lexicallyNormal(path);
  const std::optional<std::string> home = lexicallyNormal(*peer.homeFolder);
  if (!normal || !home) {
    return std::unexpected{"path " + inQuotes(path) + " is not an absolute path"};
  }
  std::optional<std::string> relative = relativeInside(*normal, *home);
  if (!relative) {
    return std::unexpected{"path " + inQuotes(path) + " is outside the peer's home"};
  }
  return std::move(*relative);
}

class ScopeCheck {
public:
  explicit ScopeCheck(const PeerIdentity& peer) : peer_(peer) {}

  // One group dictionary of a scan or purge; `fallbackUser` is the user the group works for
  // when it names none itself.
  std::expected<void, std::string> module(const json& group,
                                          const std::string& fallbackUser) const {
    namespace Key = RemoteMessageKey;
    if (!group.is_object()) {
      return std::unexpected{std::string("a module is not a dictionary")};
    }
    const auto name = group.find(Key::Purge::moduleName);
    const std::optional<ScanGroupName> groupName =
        name != group.end() && name->is_string()
            ? fromRawValue<ScanGroupName>(name->get_ref<const std::string&>())
            : std::nullopt;
    if (!groupName) {
      return std::unexpected{std::string("a module names no group")};
    }
    const auto userName = group.find(Key::Scan::userName);
    const std::string user = userName != group.end() && userName->is_string()
                                 ? userName->get<std::string>()
                                 : fallbackUser;
    const std::string path = pathOf(group);
    // The system reads names and paths only up to their first NUL: such a text would be judged
    // as one thing and used as another.
    if (holdsNul(user)) {
      return std::unexpected{std::string(userNameHoldsNul)};
    }
    if (holdsNul(path)) {
      return std::unexpected{std::string("its path holds a NUL byte")};
    }
    if (path.size() > longestRequestPath) {
      return std::unexpected{"its path is longer than " + std::to_string(longestRequestPath) +
                             " bytes"};
    }
    if (!peer_.accountName) {
      return std::unexpected{std::string("the peer's uid has no account")};
    }
    if (user != *peer_.accountName) {
      return std::unexpected{"it acts for user " + inQuotes(user) +
                             ", not for the peer's own account"};
    }
    if (!path.empty()) {
      if (auto inside = belowHome(path, peer_); !inside) {
        return std::unexpected{std::move(inside.error())};
      }
    }
    auto subGroups = listedSubGroups(group);
    if (!subGroups) {
      return std::unexpected{subGroups.error()};
    }
    if (subGroups->empty()) {
      *subGroups = defaultSubGroups(*groupName);
    }
    for (const SubGroup subGroup : *subGroups) {
      if (!staysInsideHome(subGroup)) {
        return std::unexpected{"sub-group " + inQuotes(rawValue(subGroup)) +
                               " cleans outside the peer's home"};
      }
      if (searchesPath(subGroup) && path.empty()) {
        return std::unexpected{"sub-group " + inQuotes(rawValue(subGroup)) +
                               " needs a path in the peer's home"};
      }
    }
    return {};
  }

private:
  // The sub-groups the request lists, in the form the group reads them: none unless
  // "submodules" is an array of dictionaries; an element without "submoduleName" is skipped.
  std::expected<std::vector<SubGroup>, std::string> listedSubGroups(const json& group) const {
    namespace Key = RemoteMessageKey;
    std::vector<SubGroup> names;
    const json* list = jsonMember(group, Key::ScanResults::submodules);
    if (list == nullptr || !list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_object(); })) {
      return names;
    }
    for (const json& element : *list) {
      const json* name = jsonMember(element, Key::Purge::submoduleName);
      if (name == nullptr) {
        continue;
      }
      const std::optional<SubGroup> subGroup =
          name->is_string() ? fromRawValue<SubGroup>(name->get_ref<const std::string&>())
                            : std::nullopt;
      if (!subGroup) {
        return std::unexpected{std::string("a sub-module names no sub-group")};
      }
      names.push_back(*subGroup);
    }
    return names;
  }

  const PeerIdentity& peer_;
};

const json* parametersOf(const json& request) {
  const auto parameters = request.find(RemoteMessageKey::parameters);
  return parameters != request.end() && parameters->is_object() ? &*parameters : nullptr;
}

} // namespace

std::expected<void, std::string> scanOutsideOwnAccount(const json& request,
                                                       const PeerIdentity& peer) {
  const json* parameters = parametersOf(request);
  if (parameters == nullptr) {
    return std::unexpected{std::string("it has no parameters dictionary")};
  }
  return ScopeCheck(peer).module(*parameters, "");
}

std::expected<void, std::string> purgeOutsideOwnAccount(const json& request,
                                                        const PeerIdentity& peer) {
  namespace Key = RemoteMessageKey;
  const json* parameters = parametersOf(request);
  if (parameters == nullptr) {
    return std::unexpected{std::string("it has no parameters dictionary")};
  }
  const auto userName = parameters->find(Key::Purge::userName);
  const std::string user =
      userName != parameters->end() && userName->is_string() ? userName->get<std::string>() : "";
  if (holdsNul(user)) {
    return std::unexpected{std::string(userNameHoldsNul)};
  }
  const auto modules = parameters->find(Key::Purge::modules);
  if (modules == parameters->end() || !modules->is_array()) {
    return std::unexpected{std::string("it has no modules array")};
  }
  const ScopeCheck check(peer);
  for (const json& module : *modules) {
    if (auto inside = check.module(module, user); !inside) {
      return inside;
    }
  }
  return {};
}

std::expected<void, std::string> pathReachedFromHome(const json& module, const PeerIdentity& peer) {
  const std::string path = module.is_object() ? pathOf(module) : "";
  if (path.empty()) {
    return {};
  }
  const std::expected<std::string, std::string> relative = belowHome(path, peer);
  if (!relative) {
    return std::unexpected{relative.error()};
  }
  const std::error_code reached = platform::Platform::current().fileSystem->reachBelow(
      URL::fileURL(*lexicallyNormal(*peer.homeFolder), true), *relative);
  if (reached) {
    return std::unexpected{
        "path " + inQuotes(path) +
        " is not reached from the peer's home without a link: " + reached.message()};
  }
  return {};
}

} // namespace lmr
