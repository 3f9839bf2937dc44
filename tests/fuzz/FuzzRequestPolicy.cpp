// The peer policy against the groups a request builds. An untrusted peer, alice, sends a "scan"
// or a "purge" (the first byte chooses) with any parameters ("$HOME" in them is her home); when the
// policy lets it through, every cleaner the request would build must work only below alice's home
// folder. Runs against a temporary root made at start ($TMPDIR or /tmp), which holds the homes of
// alice and bob and root's.

#include "daemon/RequestTable.h"
#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "scan/ScanGroup.h"
#include "scan/ScanSubGroup.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string makeRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/lmr-fuzz-policy-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  for (const char* folder : {"Users/alice/Library/Caches", "Users/alice/Documents",
                             "Users/bob/Documents", "var/root", "Library/Caches", "private/tmp"}) {
    std::filesystem::create_directories(pattern + "/" + folder);
  }
  return pattern;
}

struct Setting {
  std::string root = makeRoot();
  std::string home = root + "/Users/alice";
  lmr::RequestContext context;

  Setting() {
    setenv("LMR_ROOT", root.c_str(), 1);
    lmr::platform::Platform::current() = lmr::platform::Platform::native();
    context.peer.uid = 4242;
    context.peer.gid = 4242;
    context.peer.accountName = "alice";
    context.peer.homeFolder = home;
    context.peer.trusted = false;
  }
  ~Setting() { std::filesystem::remove_all(root); }
};

bool insideHome(const std::string& path, const std::string& home) {
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  return normal == home || normal.starts_with(home + "/");
}

void checkGroup(const json& input, const std::string& user, const std::string& home) {
  auto built = lmr::ScanGroup::make(input, user);
  if (!built) {
    return;
  }
  lmr::ScanGroup& group = **built;
  std::vector<std::shared_ptr<lmr::ScanSubGroup>> subgroups = group.subgroups;
  if (subgroups.empty()) {
    for (const auto name : lmr::defaultSubGroups(group.name)) {
      subgroups.push_back(std::make_shared<lmr::ScanSubGroup>(name, group.user, group.path));
    }
  }
  for (const auto& subgroup : subgroups) {
    const auto sanitizer = subgroup->sanitizer();
    if (!sanitizer) {
      continue;
    }
    for (const lmr::URL& folder : sanitizer->dirs) {
      if (!insideHome(folder.path(), home)) {
        std::fprintf(stderr, "policy violation: %s reaches %s\n", input.dump().c_str(),
                     folder.path().c_str());
        std::abort();
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setting setting;
  if (size < 1) {
    return 0;
  }
  const bool purge = (data[0] & 1) != 0;
  // "$HOME" stands for alice's home, whose host path the inputs cannot know.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = text.find("$HOME"); at != std::string::npos;
       at = text.find("$HOME", at + setting.home.size())) {
    text.replace(at, 5, setting.home);
  }
  json parameters = json::parse(text, nullptr, false);
  if (parameters.is_discarded()) {
    return 0;
  }
  const json request = {{"method", purge ? "purge" : "scan"}, {"parameters", parameters}};
  const auto method = purge ? lmr::RemoteMessageMethod::purge : lmr::RemoteMessageMethod::scan;
  // The rule the dispatcher checks before the handler runs.
  if (!lmr::routeOf(method).mayServe(request, setting.context)) {
    return 0;
  }
  if (!parameters.is_object()) {
    return 0;
  }
  if (!purge) {
    checkGroup(parameters, "", setting.home);
    return 0;
  }
  const auto modules = parameters.find("modules");
  const auto userName = parameters.find("userName");
  if (modules == parameters.end() || !modules->is_array() || userName == parameters.end() ||
      !userName->is_string()) {
    return 0;
  }
  for (const json& module : *modules) {
    checkGroup(module, userName->get<std::string>(), setting.home);
  }
  return 0;
}
