#pragma once

#include "SanitizerFixture.h"
#include "support/FakeBundle.h"
#include "support/FakeMetadata.h"
#include "support/FakePropertyList.h"

#include <string>

namespace lmr::test {

// The cleaners of localisations and applications: the sanitizer fixture with the user alice,
// counting property lists, the real metadata and a bundle folder of the test's own
// ("LMRd.app" in the root), where a test writes its leftovers list.
class AppsTest : public SanitizerTest {
protected:
  AppsTest() {
    auto& current = platform::Platform::current();
    current.propertyList = propertyList_;
    current.metadata = metadata_;
    current.bundle = bundle_;
    sandbox_.addUser("alice");
    sandbox_.makeDirectories("LMRd.app/Contents/Resources");
  }

  static std::string escaped(const std::string& text) {
    std::string result;
    for (char each : text) {
      result += each == '&' ? "&amp;" : each == '<' ? "&lt;" : std::string(1, each);
    }
    return result;
  }
  static std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
           "</plist>\n";
  }
  // An application bundle with an executable of `bytes` bytes and, when `identifier` is not
  // empty, an Info.plist naming it.
  void makeBundle(const std::string& relative, const std::string& identifier,
                  std::uint64_t bytes = 10) const {
    sandbox_.writeFileOfSize(relative + "/Contents/MacOS/main", bytes);
    if (!identifier.empty()) {
      sandbox_.writeFile(relative + "/Contents/Info.plist",
                         plist("<dict><key>CFBundleIdentifier</key><string>" + escaped(identifier) +
                               "</string></dict>\n"));
    }
  }
  std::string leftoversListPath() const {
    return sandbox_.path("LMRd.app/Contents/Resources/leftoversApps.plist");
  }
  // Writes the leftovers list: name -> fragments, or a raw value body.
  void
  writeLeftoversList(const std::vector<std::pair<std::string, std::string>>& rawEntries) const {
    std::string body = "<dict>\n";
    for (const auto& [name, value] : rawEntries) {
      body += "<key>" + escaped(name) + "</key>" + value + "\n";
    }
    sandbox_.writeFile("LMRd.app/Contents/Resources/leftoversApps.plist",
                       plist(body + "</dict>\n"));
  }
  static std::string fragments(const std::vector<std::string>& list) {
    std::string value = "<array>";
    for (const std::string& each : list) {
      value += "<string>" + escaped(each) + "</string>";
    }
    return value + "</array>";
  }

  std::shared_ptr<FakePropertyList> propertyList_ = std::make_shared<FakePropertyList>();
  std::shared_ptr<FakeMetadata> metadata_ = std::make_shared<FakeMetadata>();
  std::shared_ptr<FakeBundle> bundle_ =
      std::make_shared<FakeBundle>(sandbox_.folderURL("LMRd.app"));
};

} // namespace lmr::test
