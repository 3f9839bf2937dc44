/*
 * Wraps a real digest, a LinuxDigest when none is given. sha256 counts each request by path and
 * returns a chosen failure before any hook or read. Otherwise it runs the before-read hook outside
 * the lock and hands the read to the real digest. A whole digest that ends uncancelled, successful
 * or failed, is counted as finished. edgesHash only runs the hook and delegates.
 */
#include "support/FakeDigest.h"

#include "platform/linux/LinuxDigest.h"

namespace lmr::test {

FakeDigest::FakeDigest(std::shared_ptr<platform::Digest> real)
    : real_(real ? std::move(real) : std::make_shared<platform::LinuxDigest>()) {}

void FakeDigest::fail(const std::string& path, platform::DigestFailure failure) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier failure chosen for the same path.
  failures_.insert_or_assign(path, failure);
}

void FakeDigest::succeed(const std::string& path) {
  std::lock_guard lock(mutex_);
  failures_.erase(path);
}

int FakeDigest::readCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = reads_.find(path);
  return found == reads_.end() ? 0 : found->second;
}

int FakeDigest::finishedCount() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void FakeDigest::beforeRead(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(mutex_);
  beforeRead_ = std::move(hook);
}

void FakeDigest::runHook(const std::string& path) const {
  std::function<void(const std::string& path)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = beforeRead_;
  }
  if (hook) {
    hook(path);
  }
}

std::expected<std::string, platform::DigestFailure>
FakeDigest::sha256(const URL& url, const platform::ReadCheck& check,
                   const CancellationCheck& isCancelled, platform::KeptFolder* kept) const {
  {
    std::lock_guard lock(mutex_);
    ++reads_[url.path()];
    if (const auto found = failures_.find(url.path()); found != failures_.end()) {
      // A chosen failure is counted as a read but not as finished, and the hook doesn't run for
      // it.
      return std::unexpected{found->second};
    }
  }
  // The hook runs with no lock held, so it may itself call fail, succeed or readCount.
  runHook(url.path());
  auto result = real_->sha256(url, check, isCancelled, kept);
  // Cancelled digests are left out of the count, while other failures from the real digest are
  // counted.
  if (result || result.error() != platform::DigestError::cancelled) {
    std::lock_guard lock(mutex_);
    ++finished_;
  }
  return result;
}

std::expected<std::size_t, platform::DigestFailure>
FakeDigest::edgesHash(const URL& url, const platform::ReadCheck& check,
                      platform::KeptFolder* kept) const {
  runHook(url.path());
  return real_->edgesHash(url, check, kept);
}

} // namespace lmr::test
