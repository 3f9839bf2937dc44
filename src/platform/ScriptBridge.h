#pragma once

#include <chrono>
#include <memory>
#include <string_view>

namespace lmr::platform {

// How a script message ended.
enum class ScriptOutcome {
  finished,
  // It ran past its time limit and was ended.
  endedPastTheLimit,
  // It could not be started.
  notStarted,
};

// A script class shipped in the program's bundle, asked to do things by message name. Messages
// take no argument and give no result; what the script does with one is not observed.
class ScriptClass {
public:
  virtual ~ScriptClass() = default;
  // Runs the message and waits for it, for `timeLimit` at most: a script still running then is
  // ended, with what it started.
  virtual ScriptOutcome send(std::string_view message, std::chrono::milliseconds timeLimit) = 0;
};

// The scripts of the running program's bundle.
class ScriptBridge {
public:
  virtual ~ScriptBridge() = default;
  // Loads the scripts of the program's bundle; classes are found only after this.
  virtual void loadScripts() = 0;
  // The loaded script class of that name; none when no such class is loaded.
  virtual std::shared_ptr<ScriptClass> classNamed(std::string_view name) const = 0;
};

} // namespace lmr::platform
