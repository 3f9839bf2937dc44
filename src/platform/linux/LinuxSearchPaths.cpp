#include "platform/linux/LinuxSearchPaths.h"

#include "platform/FileSystemRoot.h"

#include <array>
#include <string_view>
#include <utility>

namespace lmr::platform {

namespace {

constexpr unsigned U = userDomainMask;
constexpr unsigned L = localDomainMask;
constexpr unsigned N = networkDomainMask;
constexpr unsigned S = systemDomainMask;

struct Row {
  SearchPathDirectory directory;
  unsigned domains;                        // the domains that have the directory at all
  std::array<std::string_view, 4> folders; // below each domain's base, in answer order
};

// What macOS answers. Bases: user = home folder, local = "/", network = "/Network",
// system = "/System". So local caches is "/Library/Caches", user trash "~/.Trash", and the
// users folder exists only in the local ("/Users") and network domains.
constexpr std::array<Row, 7> kTable{{
    {SearchPathDirectory::applicationSupport, U | L | N | S, {"Library/Application Support"}},
    {SearchPathDirectory::library, U | L | N | S, {"Library"}},
    {SearchPathDirectory::caches, U | L | N | S, {"Library/Caches"}},
    {SearchPathDirectory::trash, U, {".Trash"}},
    {SearchPathDirectory::pictures, U, {"Pictures"}},
    {SearchPathDirectory::allApplications,
     U | L | N | S,
     {"Applications", "Applications/Utilities", "Developer/Applications", "Applications/Demos"}},
    {SearchPathDirectory::users, L | N, {"Users"}},
}};

// Answers come domain by domain in this order, whatever order the mask's bits are in.
constexpr std::array<unsigned, 4> kDomainOrder{U, L, N, S};

} // namespace

LinuxSearchPaths::LinuxSearchPaths(std::shared_ptr<const ProcessIdentity> identity)
    : identity_(std::move(identity)) {}

std::vector<URL> LinuxSearchPaths::urls(SearchPathDirectory directory, unsigned domains) const {
  std::vector<URL> result;
  for (const Row& row : kTable) {
    if (row.directory != directory) {
      continue;
    }
    for (unsigned domain : kDomainOrder) {
      if ((domains & row.domains & domain) == 0) {
        continue;
      }
      URL base;
      if (domain == U) {
        base = identity_->homeDirectory();
      } else if (domain == L) {
        base = URL::fileURL(FileSystemRoot::resolve("/"), true);
      } else {
        base = URL::fileURL(FileSystemRoot::resolve(domain == N ? "/Network" : "/System"), true);
      }
      for (std::string_view folder : row.folders) {
        if (folder.empty()) {
          break;
        }
        result.push_back(base.appendingPathComponent(folder, true));
      }
    }
  }
  return result;
}

} // namespace lmr::platform
