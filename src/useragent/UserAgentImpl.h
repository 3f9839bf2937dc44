#pragma once

#include "platform/AgentLink.h"
#include "useragent/UserAgentProtocols.h"

#include <chrono>
#include <string_view>

namespace lmr::useragent {

// What the agent serves on its connection to the daemon.
class UserAgentImpl final : public UserAgent, public platform::ExportedObject {
public:
  // How long "iTunesHelper" may take for one update before it is ended.
  static constexpr std::chrono::milliseconds defaultScriptTimeLimit = std::chrono::minutes(2);

  explicit UserAgentImpl(std::chrono::milliseconds scriptTimeLimit = defaultScriptTimeLimit)
      : scriptTimeLimit_(scriptTimeLimit) {}

  // Has the bundle's "iTunesHelper" update the iTunes library, when the bundle has one, and
  // returns at once: the script runs on a queue of its own, never on the connection's, which
  // must go on reading. Updates of the whole process run one at a time; one more waits for the
  // running one and stands for every update asked meanwhile.
  void updateITunesLibrary() override;
  bool perform(std::string_view selector) override;

private:
  const std::chrono::milliseconds scriptTimeLimit_;
};

} // namespace lmr::useragent
