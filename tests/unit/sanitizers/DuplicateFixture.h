#pragma once

#include "SanitizerFixture.h"
#include "sanitizers/DuplicateSanitizer.h"
#include "sanitizers/UserAgentManger.h"
#include "support/FakeDigest.h"
#include "support/FakeMetadata.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lmr::test {

// The duplicates cleaner against real files in a sandbox root (see SanitizerTest), with the
// digest and the metadata behind their counting fakes. No agent is connected when a test ends.
class DuplicateTest : public SanitizerTest {
protected:
  DuplicateTest() {
    auto& current = platform::Platform::current();
    current.digest = digest_;
    current.metadata = metadata_;
    sandbox_.addUser("alice");
  }
  ~DuplicateTest() override { UserAgentManger::shared().setUserAgent(nullptr, 0); }

  // A cleaner of the folder `relativeRoot` of the sandbox, with the default preferences, whose
  // purges act for the user who owns the sandbox's files (this process's).
  std::unique_ptr<DuplicateSanitizer> cleaner(const std::string& relativeRoot) const {
    auto made = std::make_unique<DuplicateSanitizer>(std::vector<URL>{folder(relativeRoot)});
    made->preferences = LMRPreferences();
    made->purgeFor = ::geteuid();
    return made;
  }

  URL folder(const std::string& relative) const { return sandbox_.folderURL(relative); }
  std::string path(const std::string& relative) const { return sandbox_.path(relative); }

  // Each set as its members' paths relative to the sandbox, sorted; the sets sorted too. The
  // order the file system lists a folder in decides which member comes first.
  std::vector<std::vector<std::string>> memberSets(const DuplicateList& sets) const {
    std::vector<std::vector<std::string>> result;
    const std::size_t prefix = sandbox_.path().size() + 1;
    for (const auto& set : sets) {
      std::vector<std::string> members;
      for (const auto& member : set->dups) {
        members.push_back(member->fileURL.path().substr(prefix));
      }
      std::sort(members.begin(), members.end());
      result.push_back(std::move(members));
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  // A set named `name` of the files at the `relatives` paths, each written with `content`, as
  // the store restores one: members of the given kind, in the given order.
  std::shared_ptr<ModelDuplicate> makeSet(const std::string& name, FileType type,
                                          const std::vector<std::string>& relatives,
                                          const std::string& content = "duplicate") const {
    auto set = std::make_shared<ModelDuplicate>(name);
    set->size = content.size();
    for (const std::string& relative : relatives) {
      sandbox_.writeFile(relative, content);
      set->dups.push_back(
          std::make_shared<ModelFile>(path(relative), content.size(), Date::now(), type));
    }
    return set;
  }

  // The key a client sends for the file at `relative`: its file URL string.
  std::string key(const std::string& relative) const {
    return URL::fileURL(path(relative)).absoluteString();
  }

  static SizeDictionary keys(const std::vector<std::string>& texts) {
    SizeDictionary what;
    for (const std::string& text : texts) {
      what[text] = 0;
    }
    return what;
  }

  std::shared_ptr<FakeDigest> digest_ = std::make_shared<FakeDigest>();
  std::shared_ptr<FakeMetadata> metadata_ = std::make_shared<FakeMetadata>();
};

} // namespace lmr::test
