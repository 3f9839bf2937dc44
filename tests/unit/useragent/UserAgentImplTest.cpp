#include "useragent/UserAgentImpl.h"

#include "support/FakeScriptBridge.h"
#include "support/SandboxTest.h"

#include <gmock/gmock.h>

namespace lmr::test {
namespace {

using testing::ElementsAre;

class UserAgentImplTest : public SandboxTest {
protected:
  UserAgentImplTest() { platform::Platform::current().scriptBridge = bridge_; }

  std::shared_ptr<FakeScriptBridge> bridge_ = std::make_shared<FakeScriptBridge>();
  useragent::UserAgentImpl agent_;
};

TEST_F(UserAgentImplTest, WithoutTheHelperAnUpdateLogsOneLineAndDoesNothingElse) {
  const auto log = captureLog();
  EXPECT_TRUE(agent_.perform("updateITunesLibrary"));
  EXPECT_THAT(log->messages(), ElementsAre("\"updateITunesLibrary called\""));
  EXPECT_EQ(bridge_->loads, 1);
}

TEST_F(UserAgentImplTest, TheHelperIsStartedOncePerUpdateAndLookedUpOnlyAtTheFirst) {
  const auto helper = std::make_shared<RecordingScriptClass>();
  bridge_->addClass("iTunesHelper", helper);
  EXPECT_EQ(bridge_->loads, 0);

  EXPECT_TRUE(agent_.perform("updateITunesLibrary"));
  EXPECT_THAT(helper->messages(), ElementsAre("updateITunesLibrary"));
  agent_.updateITunesLibrary();
  EXPECT_THAT(helper->messages(), ElementsAre("updateITunesLibrary", "updateITunesLibrary"));
  EXPECT_EQ(bridge_->loads, 1);
  EXPECT_EQ(bridge_->lookups, 1);
}

TEST_F(UserAgentImplTest, AnswersNoOtherMethod) {
  EXPECT_FALSE(agent_.perform("setupConnection"));
  EXPECT_EQ(bridge_->loads, 0);
}

} // namespace
} // namespace lmr::test
