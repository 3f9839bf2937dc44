#include "daemon/CleaningRequestScope.h"

#include "foundation/RemoteMessageKey.h"
#include "foundation/ScanGroupName.h"
#include "foundation/ScanSubGroupName.h"
#include "platform/JsonMember.h"
#include "scan/RequestPath.h"
#include "scan/ScanGroup.h"

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <memory>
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

// Whole components only: "/Users/al" does not hold "/Users/alice".
bool isInsideFolder(const std::string& path, const std::string& folder) {
  if (folder == "/") {
    return true;
  }
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

class ScopeCheck {
public:
  ScopeCheck(const PeerIdentity& peer, const PathResolver& resolvePath)
      : peer_(peer), resolvePath_(resolvePath) {}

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
    const auto pathValue = group.find(Key::Scan::path);
    const std::string path =
        pathValue != group.end() && pathValue->is_string() ? pathValue->get<std::string>() : "";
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
      if (auto inside = outsideHome(path); !inside) {
        return inside;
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
  std::expected<void, std::string> outsideHome(const std::string& path) const {
    if (!peer_.homeFolder) {
      return std::unexpected{std::string("the peer's account has no home folder")};
    }
    const std::optional<std::string> home = resolvePath_(*peer_.homeFolder);
    if (!home) {
      return std::unexpected{"the peer's home folder " + inQuotes(*peer_.homeFolder) +
                             " does not exist"};
    }
    const std::optional<std::string> resolved =
        path.starts_with('/') ? resolvePath_(path) : std::nullopt;
    if (!resolved) {
      return std::unexpected{"path " + inQuotes(path) + " is not an existing absolute path"};
    }
    if (!isInsideFolder(*resolved, *home)) {
      return std::unexpected{"path " + inQuotes(path) + " is outside the peer's home"};
    }
    return {};
  }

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
  const PathResolver& resolvePath_;
};

const json* parametersOf(const json& request) {
  const auto parameters = request.find(RemoteMessageKey::parameters);
  return parameters != request.end() && parameters->is_object() ? &*parameters : nullptr;
}

} // namespace

std::optional<std::string> canonicalHostPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::optional<std::string>(resolved.get()) : std::nullopt;
}

std::expected<void, std::string> scanOutsideOwnAccount(const json& request,
                                                       const PeerIdentity& peer,
                                                       const PathResolver& resolvePath) {
  const json* parameters = parametersOf(request);
  if (parameters == nullptr) {
    return std::unexpected{std::string("it has no parameters dictionary")};
  }
  return ScopeCheck(peer, resolvePath).module(*parameters, "");
}

std::expected<void, std::string> purgeOutsideOwnAccount(const json& request,
                                                        const PeerIdentity& peer,
                                                        const PathResolver& resolvePath) {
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
  const ScopeCheck check(peer, resolvePath);
  for (const json& module : *modules) {
    if (auto inside = check.module(module, user); !inside) {
      return inside;
    }
  }
  return {};
}

} // namespace lmr
