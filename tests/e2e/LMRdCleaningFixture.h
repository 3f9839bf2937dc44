#pragma once

#include "LMRdFixture.h"
#include "support/Eventually.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lmr::test {

// LMRd on a root that holds the home of alice, for scans and purges of real files. Paths in
// requests and replies are host paths (home() and host()).
class LMRdCleaningTest : public LMRdTest {
protected:
  LMRdCleaningTest() { root_.addUser("alice"); }

  std::string host(std::string_view relative) const { return root_.path(relative); }
  std::string home(std::string_view user = "alice") const {
    return root_.path("Users/" + std::string(user));
  }

  // A file of `size` bytes that takes no room: reading it still costs the time of its size.
  void writeSparseFile(const std::string& relative, std::uint64_t size) const {
    root_.writeFile(relative);
    ASSERT_EQ(::truncate(host(relative).c_str(), static_cast<off_t>(size)), 0) << relative;
  }

  // The next message with that method; the ones before it (pushes) go to `skipped`.
  static std::optional<nlohmann::json>
  receiveMethod(ProtocolClient& client, const std::string& method,
                std::vector<nlohmann::json>* skipped = nullptr) {
    for (;;) {
      std::optional<nlohmann::json> message = client.receive();
      if (!message) {
        ADD_FAILURE() << "no " << method << ": " << client.error();
        return std::nullopt;
      }
      if ((*message)["method"] == method) {
        return message;
      }
      if (skipped != nullptr) {
        skipped->push_back(std::move(*message));
      }
    }
  }

  // The parameters of the reply to a scan with these parameters.
  static nlohmann::json scan(ProtocolClient& client, const nlohmann::json& parameters) {
    EXPECT_TRUE(client.send(request("scan", parameters)));
    const std::optional<nlohmann::json> reply = receiveMethod(client, "scanResults");
    return reply ? (*reply)["parameters"] : nlohmann::json::object();
  }

  // The submodule of that name of a group dictionary; null when there is none.
  static nlohmann::json submodule(const nlohmann::json& group, const std::string& name) {
    for (const nlohmann::json& each : group.value("submodules", nlohmann::json::array())) {
      if (each["submoduleName"] == name) {
        return each;
      }
    }
    return nullptr;
  }

  // Section name -> size of a folder sub-group.
  static std::map<std::string, std::uint64_t> sections(const nlohmann::json& subgroup) {
    std::map<std::string, std::uint64_t> result;
    if (subgroup.is_object()) {
      for (const nlohmann::json& section : subgroup["sections"]) {
        result[section["sectionName"]] = section["sectionSize"];
      }
    }
    return result;
  }

  // A purge module of one sub-group with the chosen sections.
  static nlohmann::json module(const std::string& group, const std::string& subgroup,
                               const std::vector<std::string>& chosen,
                               const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json result = {{"moduleName", group},
                             {"submodules", {{{"submoduleName", subgroup}, {"sections", chosen}}}}};
    result.update(extra);
    return result;
  }

  std::size_t logCount(const std::string& text) const {
    const std::vector<std::string> messages = daemon_.logMessages();
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& line) {
          return line.find(text) != std::string::npos;
        }));
  }

  // Whether `count` logged lines hold `text`, waiting for them at most the daemon's patience.
  bool waitForLogCount(const std::string& text, std::size_t count) const {
    return eventually([&] { return logCount(text) >= count; }, DaemonProcess::defaultPatience,
                      std::chrono::milliseconds(10));
  }
};

} // namespace lmr::test
