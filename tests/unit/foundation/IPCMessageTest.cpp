#include "foundation/IPCMessage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lmr {
namespace {

TEST(IPCMessageTest, TextIsCompactJSONMadeOnceForEveryReader) {
  const IPCMessage message(nlohmann::json{{"method", "preferences"}, {"parameters", {{"a", 1}}}});
  std::vector<const std::string*> seen(8, nullptr);
  std::vector<std::thread> readers;
  for (auto& slot : seen) {
    readers.emplace_back([&message, &slot] { slot = &*message.text(); });
  }
  for (auto& reader : readers) {
    reader.join();
  }
  ASSERT_TRUE(message.text().has_value());
  EXPECT_EQ(*message.text(), R"({"method":"preferences","parameters":{"a":1}})");
  for (const std::string* text : seen) {
    EXPECT_EQ(text, &*message.text());
  }
}

TEST(IPCMessageTest, AnUnserialisableDictionaryGivesTheSerialisersMessage) {
  const IPCMessage message(nlohmann::json{{"method", "\xff"}});
  ASSERT_FALSE(message.text().has_value());
  EXPECT_FALSE(message.text().error().empty());
}

} // namespace
} // namespace lmr
