#pragma once

#include <memory>
#include <string_view>

namespace lmr::platform {

// A script class shipped in the program's bundle, asked to do things by message name. Messages
// take no argument and give no result; what the script does with one is not observed.
class ScriptClass {
public:
  virtual ~ScriptClass() = default;
  virtual void send(std::string_view message) = 0;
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
