#pragma once

#include "support/DaemonProcess.h"
#include "support/ProtocolClient.h"
#include "support/SandboxRoot.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lmr::test {

inline std::string lmrdExecutable() {
  return std::string(LMR_BINARY_DIR) + "/apps/LMRd/LMRd";
}

inline nlohmann::json request(const std::string& method) {
  return {{"method", method}};
}

inline nlohmann::json request(const std::string& method, nlohmann::json parameters) {
  return {{"method", method}, {"parameters", std::move(parameters)}};
}

// The real LMRd on a fresh temporary root laid out as macOS lays out its disk, with its log
// switched on. Nobody is at the console unless the test names someone before it starts the
// daemon (consoleUserVariable), so that the host's own login never starts a background scan.
// The daemon is started by the test; one still running at the end is asked to shut down and
// must exit with status 0.
class LMRdTest : public ::testing::Test {
protected:
  LMRdTest() : daemon_(lmrdExecutable(), root_.path()) { daemon_.enableLog(); }

  void TearDown() override {
    if (daemon_.running()) {
      shutdownDaemon();
    }
  }

  void startDaemon() { ASSERT_TRUE(daemon_.startAndWaitForSocket()) << "LMRd did not listen"; }

  ProtocolClient connect() {
    ProtocolClient client = daemon_.connect();
    EXPECT_TRUE(client.connected()) << client.error();
    return client;
  }

  // Asks a trusted client (the test runs as root) to shut the daemon down.
  void shutdownDaemon() {
    ProtocolClient client = connect();
    shutdownDaemonThrough(client);
  }
  // The same through a client already connected (one that was served, say).
  void shutdownDaemonThrough(ProtocolClient& client) {
    ASSERT_TRUE(client.send(request("shutdown")));
    const auto exit = daemon_.waitForExit();
    ASSERT_TRUE(exit.has_value()) << "LMRd did not end after shutdown";
    EXPECT_EQ(exit->status, 0) << "signal " << exit->signal;
  }

  // The messages the client receives up to the reply to a getPreferences sent now: every
  // answer to what the client sent before comes first, so this shows what the daemon sent for
  // the earlier requests without waiting for a silence.
  std::vector<nlohmann::json> messagesBeforeSentinel(ProtocolClient& client) {
    std::vector<nlohmann::json> earlier;
    EXPECT_TRUE(client.send(request("getPreferences")));
    for (;;) {
      std::optional<nlohmann::json> message = client.receive();
      if (!message) {
        ADD_FAILURE() << "no reply to the sentinel getPreferences: " << client.error();
        return earlier;
      }
      if ((*message)["method"] == "preferences") {
        return earlier;
      }
      earlier.push_back(std::move(*message));
    }
  }

  // The methods of what the client receives before the reply to a getCleaningHistory sent now.
  // That reply passes through the store queue after everything queued there before, pushes
  // included, so this shows every push the client was due.
  std::vector<std::string> methodsBeforeHistory(ProtocolClient& client) {
    std::vector<std::string> methods;
    EXPECT_TRUE(client.send(request("getCleaningHistory")));
    for (;;) {
      std::optional<nlohmann::json> message = client.receive();
      if (!message) {
        ADD_FAILURE() << "no reply to the sentinel getCleaningHistory: " << client.error();
        return methods;
      }
      if ((*message)["method"] == "cleaningHistory") {
        return methods;
      }
      methods.push_back((*message)["method"].dump());
    }
  }

  static constexpr const char* consoleUserVariable = "LMR_CONSOLE_USER";

  ScopedEnvironment noConsoleUser_{consoleUserVariable, ""};
  SandboxRoot root_;
  DaemonProcess daemon_;
};

} // namespace lmr::test
