/*
 * Wraps another FileSystem, a LinuxFileSystem by default, and forwards each call to it after
 * checking per-path failure tables that a test fills in. A matching entry returns the chosen error
 * instead of calling the wrapped file system. The tables, the removal and move journals and both
 * hooks share one mutex. Hooks are copied out under the lock and run after it is released, so a
 * hook can call the fake's setters. sizeBelow and removeFound subtract the bytes of size-failing
 * paths below a folder. walkBelow wraps each visitor the real walk makes, so folders set to fail
 * listing are reported as unopenable and skipped.
 */
#include "support/FakeFileSystem.h"

#include "platform/linux/LinuxFileSystem.h"

#include <algorithm>

namespace lmr::test {

// With a null argument the fake wraps a fresh LinuxFileSystem, so it still reads and changes the
// real disk.
FakeFileSystem::FakeFileSystem(std::shared_ptr<platform::FileSystem> real)
    : real_(real ? std::move(real) : std::make_shared<platform::LinuxFileSystem>()) {}

// Each of these setters replaces any earlier error for the same path. An entry can be overwritten
// but never cleared.
void FakeFileSystem::failRemoval(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  removalFailures_[path] = error;
}

void FakeFileSystem::failMoveToTrash(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  moveFailures_[path] = error;
}

void FakeFileSystem::failSize(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  sizeFailures_[path] = error;
}

void FakeFileSystem::failCopyTo(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  copyFailures_[path] = error;
}

void FakeFileSystem::failSetOwner(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  ownerFailures_[path] = error;
}

void FakeFileSystem::markUndeletable(const std::string& path) {
  std::lock_guard lock(mutex_);
  undeletable_.insert(path);
}

void FakeFileSystem::failListing(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  listingFailures_[path] = error;
}

// walkBelow copies the hook when it starts, so replacing it only affects walks that start
// afterwards.
void FakeFileSystem::onWalkEntry(std::function<void(platform::WalkDetail)> hook) {
  std::lock_guard lock(mutex_);
  walkEntryHook_ = std::move(hook);
}

// Returns a copy, so the caller can read it while other threads keep appending.
std::vector<std::string> FakeFileSystem::removals() const {
  std::lock_guard lock(mutex_);
  return removals_;
}

std::vector<std::string> FakeFileSystem::movesToTrash() const {
  std::lock_guard lock(mutex_);
  return movesToTrash_;
}

// An empty error_code converts to false, which is how callers tell that no failure is set. It
// takes mutex_ itself, so it must not be called while mutex_ is held, because std::mutex is not
// recursive.
std::error_code FakeFileSystem::failure(const std::map<std::string, std::error_code>& failures,
                                        const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = failures.find(path);
  return found == failures.end() ? std::error_code() : found->second;
}

// Not affected by any failure table.
platform::ItemKind FakeFileSystem::kind(const URL& url) const {
  return real_->kind(url);
}

void FakeFileSystem::beforeCall(CallHook hook) {
  std::lock_guard lock(mutex_);
  beforeCall_ = std::move(hook);
}

// Copies the hook under the lock and calls it unlocked, so a hook that calls back into the fake
// does not deadlock.
void FakeFileSystem::runHook(std::string_view call, const std::string& path) const {
  CallHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = beforeCall_;
  }
  if (hook) {
    hook(call, path);
  }
}

// Collects size-failing paths strictly below `folder`; the folder itself is excluded because
// callers have already failed on it. Sizes come from real_, so this fake's own failure and hook do
// not apply. For example, with failures on /a, /a/x (100 bytes) and /b/y, folder /a gives 100
// bytes and ["/a/x"].
std::uint64_t FakeFileSystem::failingBytesBelow(const URL& folder,
                                                std::vector<std::string>& failing) const {
  std::vector<std::string> candidates;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, error] : sizeFailures_) {
      const URL entry = URL::fileURL(path);
      if (entry.isInside(folder) && !(entry == folder)) {
        candidates.push_back(path);
      }
    }
  }
  std::uint64_t bytes = 0;
  for (const std::string& path : candidates) {
    const auto own = real_->logicalSize(URL::fileURL(path));
    if (!own) {
      continue; // not there: the walk never met it
    }
    bytes += *own;
    failing.push_back(path);
  }
  return bytes;
}

std::expected<platform::DeepSize, std::error_code>
FakeFileSystem::sizeBelow(const URL& folder) const {
  // Order matters: the hook runs first, then the folder's own failure check, and only then the
  // real walk.
  runHook("sizeBelow", folder.path());
  if (const std::error_code error = failure(sizeFailures_, folder.path())) {
    return std::unexpected{error};
  }
  std::vector<std::string> failing;
  const std::uint64_t failingBytes = failingBytesBelow(folder, failing);
  auto size = real_->sizeBelow(folder);
  if (!size) {
    return size;
  }
  // For example, a real total of 1000 bytes with a failing /a/x of 100 bytes becomes 900, and
  // "/a/x" is appended after any unreadable entries the real walk reported.
  size->bytes -= failingBytes;
  size->unreadable.insert(size->unreadable.end(), failing.begin(), failing.end());
  return size;
}

namespace {

// Passes everything on to a walking thread's own visitor, except that a folder set to fail is
// reported as one the walk could not open; runs the test's hook, if any, at every entry first.
class FailingListingVisitor final : public platform::FileWalkVisitor {
public:
  // Holds references into walkBelow's locals, so it is valid only while that walkBelow call runs.
  FailingListingVisitor(platform::FileWalkVisitor& inner,
                        const std::map<std::string, std::error_code>& failures,
                        const std::function<void()>& hook)
      : inner_(inner), failures_(failures), hook_(hook) {}

  // The inner visitor always sees the entry first, including the folder entry of a failing folder.
  // The failure is applied only when the inner visitor returns proceed on a directory; if it
  // already chose to skip or stop, no folderFailure is reported.
  platform::WalkControl entry(const platform::FileWalkEntry& entry) override {
    if (hook_) {
      hook_();
    }
    const platform::WalkControl control = inner_.entry(entry);
    if (control != platform::WalkControl::proceed || entry.kind != platform::ItemKind::directory) {
      return control;
    }
    const auto failing = failures_.find(std::string(entry.path));
    if (failing == failures_.end()) {
      return control;
    }
    inner_.folderFailure(entry.path, failing->second);
    // Skipping the descendants leaves the folder's contents out, as if it could not be opened.
    return platform::WalkControl::skipDescendants;
  }
  void folderFailure(std::string_view path, std::error_code error) override {
    inner_.folderFailure(path, error);
  }

private:
  platform::FileWalkVisitor& inner_;
  const std::map<std::string, std::error_code>& failures_;
  const std::function<void()>& hook_;
};

} // namespace

// Takes a snapshot of listingFailures_ and the entry hook under the lock. Wrappers can then look
// them up without locking, and later setter calls do not affect a walk already running.
std::expected<void, std::error_code>
FakeFileSystem::walkBelow(const URL& folder, platform::WalkDetail detail,
                          const platform::FileWalkVisitorMaker& makeVisitor,
                          const std::optional<platform::FileReader>& reachFor) const {
  std::map<std::string, std::error_code> failures;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    failures = listingFailures_;
    if (walkEntryHook_) {
      // Binds the walk's detail, so the visitor's argument-free hook still passes it on.
      hook = [walkEntryHook = walkEntryHook_, detail] { walkEntryHook(detail); };
    }
  }
  // A failure on the walked folder itself fails the whole walk before the real walk is called.
  if (const auto own = failures.find(folder.path()); own != failures.end()) {
    return std::unexpected(own->second);
  }
  // Owns one wrapper for each visitor the real walk asks for, until walkBelow returns.
  std::vector<std::unique_ptr<FailingListingVisitor>> wrappers;
  return real_->walkBelow(
      folder, detail,
      [&]() -> platform::FileWalkVisitor& {
        // The returned reference stays valid when the vector grows, because the unique_ptr keeps
        // the wrapper at a fixed address.
        return *wrappers.emplace_back(
            std::make_unique<FailingListingVisitor>(makeVisitor(), failures, hook));
      },
      reachFor);
}

std::expected<std::uint64_t, std::error_code> FakeFileSystem::logicalSize(const URL& url) const {
  runHook("logicalSize", url.path());
  if (const std::error_code error = failure(sizeFailures_, url.path())) {
    return std::unexpected{error};
  }
  return real_->logicalSize(url);
}

// The path is recorded before the failure check, so failed removals still appear in the journal.
// The lock is released first because failure() takes it again.
std::error_code FakeFileSystem::recordRemoval(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    removals_.push_back(path);
  }
  return failure(removalFailures_, path);
}

// Unlike removeChild, runs no beforeCall hook.
std::error_code FakeFileSystem::removeItem(const URL& url) const {
  if (const std::error_code error = recordRemoval(url.path())) {
    return error;
  }
  return real_->removeItem(url);
}

std::expected<URL, std::error_code> FakeFileSystem::canonicalURL(const URL& url) const {
  // Counted even when the real resolution fails.
  ++resolutions_;
  return real_->canonicalURL(url);
}

std::expected<URL, platform::ResolutionFailure>
FakeFileSystem::locatedCanonicalURL(const URL& url) const {
  ++resolutions_;
  return real_->locatedCanonicalURL(url);
}

std::error_code FakeFileSystem::reachBelow(const URL& folder, std::string_view relative) const {
  // For example, folder /a with relative "b/c" is reported to the hook as "/a/b/c".
  runHook("reachBelow", folder.path() + "/" + std::string(relative));
  return real_->reachBelow(folder, relative);
}

int FakeFileSystem::resolutions() const {
  return resolutions_.load();
}

std::expected<std::vector<platform::FolderChild>, std::error_code>
FakeFileSystem::listChildren(const URL& folder) const {
  // listingFailures_ applies only to walkBelow, not to this call.
  return real_->listChildren(folder);
}

std::error_code FakeFileSystem::removeChild(const URL& folder, std::string_view name) const {
  // Builds the same path string that failRemoval entries are matched against.
  const std::string path = folder.appendingPathComponent(name).path();
  runHook("removeChild", path);
  if (const std::error_code error = recordRemoval(path)) {
    return error;
  }
  return real_->removeChild(folder, name);
}

// Mirrors recordRemoval: the path is journaled first, then the move failure is looked up without
// holding the lock.
std::error_code FakeFileSystem::recordMove(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    movesToTrash_.push_back(path);
  }
  return failure(moveFailures_, path);
}

std::expected<URL, std::error_code> FakeFileSystem::moveToTrash(const URL& url) const {
  runHook("moveToTrash", url.path());
  if (const std::error_code error = recordMove(url.path())) {
    return std::unexpected{error};
  }
  return real_->moveToTrash(url);
}

// Checks run in order: hook, size failure, then removal or move failure. A size failure therefore
// leaves no journal entry.
std::expected<platform::RemovedItem, std::error_code>
FakeFileSystem::removeFound(const URL& url, platform::ItemKind expected, platform::FoundRemoval how,
                            const std::optional<platform::FileReader>& reachFor,
                            const platform::FoundContentCheck& content) const {
  runHook("removeFound", url.path());
  if (const std::error_code error = failure(sizeFailures_, url.path())) {
    return std::unexpected{error};
  }
  const std::error_code error = how == platform::FoundRemoval::moveToTrash
                                    ? recordMove(url.path())
                                    : recordRemoval(url.path());
  if (error) {
    return std::unexpected{error};
  }
  std::vector<std::string> failing;
  // Measured before the real removal, because once the items are gone real_->logicalSize could no
  // longer read them.
  const std::uint64_t failingBytes = failingBytesBelow(url, failing);
  auto removed = real_->removeFound(url, expected, how, reachFor, content);
  if (removed) {
    // Clamped at zero: for example, 50 bytes removed with 80 failing bytes gives 0.
    removed->bytes -= std::min(removed->bytes, failingBytes);
  }
  return removed;
}

std::expected<platform::FileIdentity, std::error_code>
FakeFileSystem::folderIdentity(const URL& folder) const {
  return real_->folderIdentity(folder);
}

std::error_code FakeFileSystem::copyFile(const URL& source, const URL& destination, mode_t mode,
                                         platform::CopySource check) const {
  // Keyed on the destination path, not the source.
  if (const std::error_code error = failure(copyFailures_, destination.path())) {
    return error;
  }
  return real_->copyFile(source, destination, mode, check);
}

std::error_code FakeFileSystem::setOwner(const URL& url, uid_t uid, gid_t gid) const {
  if (const std::error_code error = failure(ownerFailures_, url.path())) {
    return error;
  }
  return real_->setOwner(url, uid, gid);
}

std::expected<URL, std::error_code>
FakeFileSystem::makePrivateFolder(const URL& parent, std::string_view prefix) const {
  return real_->makePrivateFolder(parent, prefix);
}

std::error_code FakeFileSystem::makeFolders(const URL& folder, mode_t mode) const {
  return real_->makeFolders(folder, mode);
}

std::expected<uid_t, std::error_code> FakeFileSystem::owner(const URL& url) const {
  return real_->owner(url);
}

std::expected<platform::UniqueFd, std::error_code>
FakeFileSystem::openFolder(const URL& url) const {
  // Only runs the hook; no failure table applies here.
  runHook("openFolder", url.path());
  return real_->openFolder(url);
}

bool FakeFileSystem::isDeletableFile(const URL& url) const {
  {
    std::lock_guard lock(mutex_);
    // Answers false without asking the real file system.
    if (undeletable_.contains(url.path())) {
      return false;
    }
  }
  return real_->isDeletableFile(url);
}

std::expected<std::string, std::error_code>
FakeFileSystem::readProtectedFile(const URL& url, std::uint64_t maximumSize) const {
  return real_->readProtectedFile(url, maximumSize);
}

} // namespace lmr::test
