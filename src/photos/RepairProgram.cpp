#include "photos/RepairProgram.h"

#include "photos/KernelRandomness.h"
#include "photos/LibraryPaths.h"
#include "photos/PhotosNewDBCleaner.h"
#include "photos/PhotosOldDBCleaner.h"
#include "platform/Platform.h"
#include "platform/UniqueFd.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/ProgramExchange.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lmr::photos {

namespace {

constexpr const char* kProgramName = "LMRPhotosRepair";
// What a request may be: the removed paths of one purge.
constexpr std::size_t kLargestRequest = std::size_t{256} << 20;
// The group of an owner without an account: the kernel's own for ids it cannot name.
constexpr gid_t kNoAccountGroup = 65534;
// The program's address space, unless a sanitizer reserves its shadow in it.
constexpr rlim_t kProgramAddressSpace = rlim_t{1} << 30;

std::mutex& testingPathMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& testingPath() {
  static std::optional<std::string> path;
  return path;
}

std::string besideRunningProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return (self.parent_path() / kProgramName).string();
}

bool isSanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Reads one message of the daemon on standard input: up to its end, or all there is when the
// daemon closes it first (then it is not whole, and the decoder says so).
std::string readMessage() {
  std::string text;
  MessageEnd end;
  std::array<char, 64 * 1024> buffer{};
  while (!end.reached(text) && text.size() <= kLargestRequest) {
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count == 0 || (count < 0 && errno != EINTR)) {
      break;
    }
    if (count > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(count));
    }
  }
  return text;
}

bool writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, text.data(), text.size());
    if (count < 0 && errno != EINTR) {
      return false;
    }
    if (count > 0) {
      text.remove_prefix(static_cast<std::size_t>(count));
    }
  }
  return true;
}

int answerWith(const RepairAnswer& answer) {
  return writeAll(encodeAnswer(answer)) ? 0 : 1;
}

int refuse(const std::string& reason) {
  RepairAnswer answer;
  answer.error = PhotosDBError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, reason};
  answer.notes.push_back("Photos repair program: " + reason);
  return answerWith(answer);
}

// The owner's account as the program drops to it: its group and groups (none and the
// no-account group for a uid without an account). Looked up while the host's account files can
// still be read, before the library becomes the program's root.
struct OwnerAccount {
  uid_t uid = 0;
  gid_t group = kNoAccountGroup;
  std::vector<gid_t> groups;
};

OwnerAccount ownerAccount(uid_t owner) {
  OwnerAccount account{owner, kNoAccountGroup, {}};
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(64 * 1024);
  if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return account;
  }
  account.group = entry.pw_gid;
  int count = 64;
  for (;;) {
    account.groups.resize(static_cast<std::size_t>(count));
    const int previous = count;
    if (::getgrouplist(entry.pw_name, account.group, account.groups.data(), &count) >= 0) {
      account.groups.resize(static_cast<std::size_t>(count));
      return account;
    }
    if (count <= previous) {
      count = previous * 2;
    }
  }
}

// Becomes the owner for good, with its account's group and groups, and checks that nothing of
// root stayed. Already running as the owner, there is nothing to drop.
std::expected<void, std::string> becomeOwner(const OwnerAccount& account) {
  const uid_t owner = account.uid;
  const gid_t group = account.group;
  const std::string who = "uid " + std::to_string(owner);
  if (::getuid() != 0 || ::geteuid() != 0) {
    if (::getuid() == owner && ::geteuid() == owner) {
      return {};
    }
    return std::unexpected{"it cannot act as " + who + " without root"};
  }
  if (::setgroups(account.groups.size(), account.groups.data()) != 0 || ::setgid(group) != 0 ||
      ::setuid(owner) != 0) {
    return std::unexpected{"it cannot drop to " + who + ": " + std::strerror(errno)};
  }
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  gid_t realGroup = 0;
  gid_t effectiveGroup = 0;
  gid_t savedGroup = 0;
  const bool dropped = ::getresuid(&real, &effective, &saved) == 0 &&
                       ::getresgid(&realGroup, &effectiveGroup, &savedGroup) == 0 &&
                       real == owner && effective == owner && saved == owner &&
                       realGroup == group && effectiveGroup == group && savedGroup == group &&
                       (owner == 0 || (::setuid(0) != 0 && (group == 0 || ::setgid(0) != 0)));
  if (!dropped) {
    return std::unexpected{"its drop to " + who + " did not hold"};
  }
  return {};
}

// Makes the library the daemon held and gave (`given`) the program's root, so that the owner it
// becomes reaches nothing above the library, however closed the folders above are to the owner
// (the library is reached as it was held, not by its path). Gives the path its files are reached
// by: empty inside the library, or the library's path for a program that is not root (already
// the owner, it has nothing to confine).
std::expected<std::string, std::string> enterLibrary(platform::UniqueFd given,
                                                     const RepairRequest& request) {
  struct stat status {};
  if (!given || ::fstat(given.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      platform::FileIdentity{status.st_dev, status.st_ino} != request.identity) {
    return std::unexpected{std::string("it was not given the library the daemon held")};
  }
  if (::geteuid() != 0) {
    return request.library;
  }
  if (::fchdir(given.get()) != 0 || ::chroot(".") != 0) {
    return std::unexpected{std::string("the library cannot be made its root: ") +
                           std::strerror(errno)};
  }
  return std::string();
}

// Removes the derived files the repair found, as the owner, relative to the library reached at
// `reach`, never following a link: what the owner may not remove stays, and so does what another
// user may have put there (a folder on the way, or the item or anything in it, that someone but
// the owner and root may change), and each is said. Keeps in the answer those that are gone.
void removeDerivedFiles(RepairAnswer& answer, const RepairRequest& request,
                        const std::string& reach) {
  const platform::LinuxFileSystem fileSystem;
  const platform::UniqueFd library(
      ::open(reach.empty() ? "/" : reach.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> gone;
  for (std::string& suffix : answer.files) {
    std::string refusal;
    if (const auto inside = checkInsideLibrary(reach, suffix); !inside) {
      refusal = inside.error();
    } else if (!library) {
      refusal = std::string("the library cannot be opened: ") + std::strerror(errno);
    } else if (const auto owners = checkOnlyOwnerMayChangeItem(library.get(), suffix,
                                                               reach + suffix, request.owner);
               !owners) {
      refusal = "others than its owner may change what it holds: " + owners.error();
    } else {
      const URL item = URL::fileURL(reach + suffix);
      const std::error_code error =
          fileSystem.removeChild(item.deletingLastPathComponent(), item.lastPathComponent());
      if (!error || error == std::errc::no_such_file_or_directory) {
        gone.push_back(std::move(suffix));
        continue;
      }
      refusal = error.message();
    }
    if (answer.notes.size() < kMostRepairNotes) {
      std::string note =
          "Photos library file " + request.library + suffix + " is not removed: " + refusal;
      note.resize(std::min(note.size(), kLongestRepairNote));
      answer.notes.push_back(std::move(note));
    }
  }
  answer.files = std::move(gone);
}

// What the program may spend of its own: a little more processor time than the edit's bound,
// no core file, and a bounded address space.
void limitProgram(const RepairLimits& limits) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.time) + kRepairProgramGrace;
  const rlimit cpu{static_cast<rlim_t>(seconds.count()), static_cast<rlim_t>(seconds.count())};
  ::setrlimit(RLIMIT_CPU, &cpu);
  const rlimit core{0, 0};
  ::setrlimit(RLIMIT_CORE, &core);
  if (!isSanitized()) {
    const rlimit space{kProgramAddressSpace, kProgramAddressSpace};
    ::setrlimit(RLIMIT_AS, &space);
  }
}

std::unique_ptr<PhotosDBCleaner> cleanerFor(const RepairRequest& request) {
  if (request.layout == LibraryLayout::current) {
    return std::make_unique<PhotosNewDBCleaner>(request.library, request.removed, false, false,
                                                request.owner, request.limits);
  }
  return std::make_unique<PhotosOldDBCleaner>(request.library, request.removed, false, false,
                                              request.owner, request.limits);
}

} // namespace

std::string repairProgramPath() {
  const std::lock_guard lock(testingPathMutex());
  return testingPath().value_or(besideRunningProgram());
}

void setRepairProgramForTesting(std::string path) {
  const std::lock_guard lock(testingPathMutex());
  testingPath() = std::move(path);
}

namespace {

// Why a program's step ended without an answer to read, or none when it answered.
std::optional<std::string> endedEarly(platform::ExchangeEnd end, std::chrono::milliseconds wait) {
  switch (end) {
  case platform::ExchangeEnd::timedOut:
    return "its repair program did not answer within " + std::to_string(wait.count()) +
           " ms and was ended";
  case platform::ExchangeEnd::cancelled:
    return std::string(kRepairCancelled);
  case platform::ExchangeEnd::stopped:
    return "its repair program was stopped for more than " +
           std::to_string(platform::kLongestStoppedTime.count()) + " ms and was ended";
  case platform::ExchangeEnd::answerTooLong:
    return "its repair program answered more than " + std::to_string(kLargestRepairAnswer) +
           " bytes and was ended";
  case platform::ExchangeEnd::answered:
    break;
  }
  return std::nullopt;
}

} // namespace

RepairProgramRun::RepairProgramRun() = default;
RepairProgramRun::~RepairProgramRun() = default;

std::expected<RepairAnswer, std::string>
RepairProgramRun::prepare(const RepairRequest& request, int library,
                          const std::function<bool()>& isCancelled) {
  wait_ = request.limits.time + kRepairProgramGrace;
  auto started = platform::ProgramConversation::start({repairProgramPath()}, library);
  if (!started) {
    return std::unexpected{"its repair program cannot run: " + started.error().message()};
  }
  program_ = std::make_unique<platform::ProgramConversation>(std::move(*started));
  MessageEnd end;
  const auto turn =
      program_->turn(encodeRequest(request), false, kLargestRepairAnswer, wait_, isCancelled,
                     [&end](std::string_view answer) { return end.reached(answer); });
  if (!turn) {
    program_.reset();
    return std::unexpected{"its repair program cannot run: " + turn.error().message()};
  }
  if (const std::optional<std::string> early = endedEarly(turn->end, wait_)) {
    program_.reset();
    return std::unexpected{*early};
  }
  auto answer = decodeAnswer(turn->answer);
  if (answer && answer->ready && !turn->closed) {
    return answer;
  }
  // Its last answer: the program ends.
  platform::ExchangeEnd ended = platform::ExchangeEnd::answered;
  const int status = program_->finish(false, wait_, ended);
  program_.reset();
  if (const std::optional<std::string> early = endedEarly(ended, wait_)) {
    return std::unexpected{*early};
  }
  if (status != 0) {
    return std::unexpected{"its repair program ended with status " + std::to_string(status)};
  }
  if (!answer) {
    return std::unexpected{"its repair program's answer is refused: " + answer.error()};
  }
  if (answer->ready) {
    return std::unexpected{std::string("its repair program ended as it said it was ready")};
  }
  if (!answer->error) {
    return std::unexpected{std::string("its repair program's answer is refused: it neither is "
                                       "ready nor says why not")};
  }
  return answer;
}

std::expected<RepairAnswer, std::string>
RepairProgramRun::finish(const std::vector<std::string>& removed,
                         const std::function<bool()>& isCancelled) {
  if (!program_) {
    return std::unexpected{std::string("its repair program is not ready")};
  }
  const auto turn =
      program_->turn(encodeRemoved(removed), true, kLargestRepairAnswer, wait_, isCancelled, {});
  if (!turn) {
    program_.reset();
    return std::unexpected{"its repair program cannot run: " + turn.error().message()};
  }
  platform::ExchangeEnd ended = turn->end;
  const int status = program_->finish(ended != platform::ExchangeEnd::answered, wait_, ended);
  program_.reset();
  if (const std::optional<std::string> early = endedEarly(ended, wait_)) {
    return std::unexpected{*early};
  }
  if (status != 0) {
    return std::unexpected{"its repair program ended with status " + std::to_string(status)};
  }
  auto answer = decodeAnswer(turn->answer);
  if (!answer) {
    return std::unexpected{"its repair program's answer is refused: " + answer.error()};
  }
  if (answer->ready) {
    return std::unexpected{std::string("its repair program's answer is refused: it is ready "
                                       "again")};
  }
  return answer;
}

int serveRepairRequest() {
  const pid_t starter = ::getppid();
  // Nothing of whoever started the program stays open, whatever it was opened with, but the
  // library it was given.
  ::close_range(platform::kGivenDescriptor + 1, ~0U, 0);
  platform::UniqueFd given(
      ::fcntl(platform::kGivenDescriptor, F_GETFD) == -1 ? -1 : platform::kGivenDescriptor);
  const auto request = decodeRequest(readMessage());
  if (!request) {
    return refuse("the request is refused: " + request.error());
  }
  const OwnerAccount account = ownerAccount(request->owner);
  // Once the library is its root every path is its owner's: what the program takes from the host
  // is taken before. The platform's seams look up the running user's name and program as they
  // are made; SQLite's randomness comes from the kernel, not from "/dev/urandom".
  platform::Platform::current();
  if (!useKernelRandomness()) {
    return refuse("SQLite cannot take its randomness from the kernel");
  }
  const std::unique_ptr<PhotosDBCleaner> cleaner = cleanerFor(*request);
  const auto reach = enterLibrary(std::move(given), *request);
  if (!reach) {
    return refuse(reach.error());
  }
  if (const auto owner = becomeOwner(account); !owner) {
    return refuse(owner.error());
  }
  // The program ends with the daemon that waits for it, which can no longer kill it once gone.
  // Set only now: the drop to the owner clears it. A daemon that ended before it was set has
  // left the program to another parent already.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != starter) {
    return 1;
  }
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  limitProgram(request->limits);
  // Everything that could refuse the repair is met here, before the daemon removes a master.
  const RepairAnswer prepared = cleaner->prepareEdit(request->identity, *reach);
  if (!prepared.ready) {
    return answerWith(prepared);
  }
  if (!writeAll(encodeAnswer(prepared))) {
    return 1;
  }
  // A daemon that closes before it says which masters went removed none: nothing is committed.
  const auto removed = decodeRemoved(readMessage());
  if (!removed) {
    return 1;
  }
  RepairAnswer answer = cleaner->commitEdit(*removed);
  removeDerivedFiles(answer, *request, *reach);
  return answerWith(answer);
}

} // namespace lmr::photos
