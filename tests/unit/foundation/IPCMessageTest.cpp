/*
 * Tests IPCMessage's text(): it serialises the JSON compactly, every thread gets the same string
 * object, and bytes that are not valid UTF-8 become U+FFFD.
 */
#include "foundation/IPCMessage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lmr {
namespace {

TEST(IPCMessageTest, TextIsCompactJSONMadeOnceForEveryReader) {
  const IPCMessage message(nlohmann::json{{"method", "preferences"}, {"parameters", {{"a", 1}}}});
  // Eight threads call text() at once, and each records the address it got.
  std::vector<const std::string*> seen(8, nullptr);
  std::vector<std::thread> readers;
  for (auto& slot : seen) {
    readers.emplace_back([&message, &slot] { slot = &message.text(); });
  }
  for (auto& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(message.text(), R"({"method":"preferences","parameters":{"a":1}})");
  for (const std::string* text : seen) {
    // Every reader saw the same address, so the text was built once and shared.
    EXPECT_EQ(text, &message.text());
  }
}

TEST(IPCMessageTest, TextThatIsNotUTF8IsSerialisedWithReplacements) {
  const IPCMessage message(nlohmann::json{{"method", "b\xff.txt"}});
  EXPECT_EQ(message.text(), "{\"method\":\"b\xEF\xBF\xBD.txt\"}");
}

} // namespace
} // namespace lmr
