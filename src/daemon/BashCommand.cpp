#include "daemon/BashCommand.h"

#include <utility>

namespace lmr {

namespace {

std::mutex& tableMutex() {
  static std::mutex mutex;
  return mutex;
}

BashCommandPrograms& table() {
  static BashCommandPrograms programs = BashCommandPrograms::platformDefault();
  return programs;
}

} // namespace

const std::vector<std::string>& BashCommandPrograms::of(BashCommand command) const {
  switch (command) {
  case BashCommand::launchctl:
    return launchctl;
  case BashCommand::killAll:
    return killAll;
  case BashCommand::custom:
    break;
  }
  return custom;
}

BashCommandPrograms BashCommandPrograms::platformDefault() {
  // Linux has no launchctl: its runs fail to start, are logged, and change nothing.
  // psmisc's killall compares only the first 15 bytes of a longer process name unless it is
  // told --exact, and the names given to it here are longer; it must never hit a process whose
  // name merely starts the same way.
  return {{"/bin/launchctl"}, {"/usr/bin/killall", "--exact"}, {"/bin/bash"}};
}

BashCommandPrograms BashCommandPrograms::current() {
  std::lock_guard lock(tableMutex());
  return table();
}

void BashCommandPrograms::setCurrent(BashCommandPrograms programs) {
  std::lock_guard lock(tableMutex());
  table() = std::move(programs);
}

} // namespace lmr
