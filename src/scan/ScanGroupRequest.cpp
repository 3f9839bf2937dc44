#include "scan/ScanGroup.h"

#include "foundation/DirectoryManager.h"
#include "foundation/LogText.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "models/WireValue.h"
#include "platform/Accounts.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "scan/RequestPath.h"

#include <algorithm>
#include <string>
#include <utility>

namespace lmr {

namespace {

// The language codes of the locale identifiers: the part before the first "-"; identifiers
// that begin with "-", and empty ones, give nothing.
std::vector<std::string> languageCodes(const std::vector<std::string>& locales) {
  std::vector<std::string> codes;
  for (const std::string& locale : locales) {
    std::string code = locale.substr(0, locale.find('-'));
    if (!code.empty()) {
      codes.push_back(std::move(code));
    }
  }
  return codes;
}

bool isArrayOfObjects(const nlohmann::json& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(),
                     [](const nlohmann::json& element) { return element.is_object(); });
}

// Why the group's request names what is not there, or "" when it does not: a user that neither
// an account nor a home folder has, a "path" that names no folder (a relative one never does).
// Such a request still gets its answer of 0 bytes; the log tells it from one that found nothing.
std::string namedButMissing(const ScanGroup& group, bool namesPath) {
  const platform::Platform& platform = platform::Platform::current();
  std::string why;
  if (!group.user.empty() && !platform.accounts->userNamed(group.user)) {
    const std::optional<URL> home = DirectoryManager::getUserHomeDir(group.user);
    if (!home || platform.fileSystem->kind(*home) != platform::ItemKind::directory) {
      why = "no such user " + quotedDebugString(group.user);
    }
  }
  if (namesPath &&
      (!group.path.starts_with('/') || platform.fileSystem->kind(URL::fileURL(group.path, true)) !=
                                           platform::ItemKind::directory)) {
    why +=
        (why.empty() ? "" : ", ") + std::string("no such folder ") + quotedDebugString(group.path);
  }
  return why;
}

} // namespace

std::expected<std::shared_ptr<ScanGroup>, ScanGroupError>
ScanGroup::make(const nlohmann::json& input, const std::string& user) {
  QLog("Input to scanGroup: %@", input);
  if (!input.is_object()) {
    return std::unexpected{ScanGroupError::invalidParameter};
  }
  const auto nameValue = input.find(std::string(RemoteMessageKey::Purge::moduleName));
  if (nameValue == input.end()) {
    return std::unexpected{ScanGroupError::nameNotFound};
  }
  QLog("groupName=%@",
       nameValue->is_string() ? nameValue->get<std::string>() : loggedJson(*nameValue));
  const std::optional<std::string> text = wire::text(*nameValue);
  const std::optional<ScanGroupName> groupName =
      text ? fromRawValue<ScanGroupName>(*text) : std::nullopt;
  if (!groupName) {
    return std::unexpected{ScanGroupError::invalidName};
  }
  auto group =
      std::make_shared<ScanGroup>(*groupName, user, std::vector<std::shared_ptr<ScanSubGroup>>{});

  if (const auto userName = input.find(std::string(RemoteMessageKey::Scan::userName));
      userName != input.end() && userName->is_string()) {
    group->user = userName->get<std::string>();
  }
  // The user chooses whose folders the cleaners empty: a name that could leave the users
  // folder names nobody.
  if (!group->user.empty() && !platform::Accounts::isPlainAccountName(group->user)) {
    QLog("Group refused, not an account name: %@", quotedDebugString(group->user));
    return std::unexpected{ScanGroupError::invalidParameter};
  }

  const auto path = input.find(std::string(RemoteMessageKey::Scan::path));
  // An empty "path" names no folder: the group searches none, as without one.
  const bool namesPath =
      path != input.end() && path->is_string() && !path->get_ref<const std::string&>().empty();
  if (namesPath) {
    if (const std::size_t length = path->get_ref<const std::string&>().size();
        length > longestRequestPath) {
      QLog("Group refused, the path is " + std::to_string(length) + " bytes long, more than " +
           std::to_string(longestRequestPath));
      return std::unexpected{ScanGroupError::invalidParameter};
    }
    const std::optional<std::string> canonical = canonicalRequestPath(path->get<std::string>());
    if (!canonical) {
      QLog("Group refused, the path cannot be made canonical: %@",
           quotedDebugString(path->get<std::string>()));
      return std::unexpected{ScanGroupError::invalidParameter};
    }
    group->path = *canonical;
  }

  if (const auto locales = input.find(std::string(RemoteMessageKey::Scan::excludeLanguages));
      locales != input.end()) {
    if (const auto texts = wire::texts(*locales)) {
      QLog("locales=%@", *locales);
      group->excludeLanguages = languageCodes(*texts);
    }
  }

  const auto submodules = input.find(std::string(RemoteMessageKey::ScanResults::submodules));
  if (submodules != input.end() && isArrayOfObjects(*submodules)) {
    QLog("submodules=%@", *submodules);
    for (const nlohmann::json& element : *submodules) {
      if (!element.contains(std::string(RemoteMessageKey::ScanResults::submoduleName))) {
        continue;
      }
      auto subgroup = ScanSubGroup::make(element, group->user, group->path);
      if (!subgroup) {
        return std::unexpected{subgroup.error()};
      }
      group->subgroups.push_back(std::move(*subgroup));
    }
  }
  if (const std::string why = namedButMissing(*group, namesPath); !why.empty()) {
    QLog("Wrong request for %@: %@", rawValue(group->name), why);
  }
  return group;
}

} // namespace lmr
