#pragma once

#include "platform/AgentLink.h"
#include "useragent/UserAgentProtocols.h"

#include <string_view>

namespace lmr::useragent {

// What the agent serves on its connection to the daemon.
class UserAgentImpl final : public UserAgent, public platform::ExportedObject {
public:
  // Has the bundle's "iTunesHelper" update the iTunes library, when the bundle has one.
  void updateITunesLibrary() override;
  bool perform(std::string_view selector) override;
};

} // namespace lmr::useragent
