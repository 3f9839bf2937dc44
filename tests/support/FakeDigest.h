#pragma once

#include "platform/Digest.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lmr::test {

// The real digest, except for chosen paths, which fail as an unreadable file would. Counts the
// digests asked of each path (failed ones included).
class FakeDigest final : public platform::Digest {
public:
  explicit FakeDigest(std::shared_ptr<platform::Digest> real = nullptr);

  // `path` is matched exactly against URL::path().
  void fail(const std::string& path,
            platform::DigestFailure failure = platform::DigestError::cannotOpen);
  void succeed(const std::string& path);
  int readCount(const std::string& path) const;

  // Digests that ran to their end, successful or failed, cancelled ones left out.
  int finishedCount() const;
  // Called with the path of every digest and edges hash right before the real one reads it,
  // outside any lock: where a test changes the tree between a walk and a read.
  void beforeRead(std::function<void(const std::string& path)> hook);

  using platform::Digest::edgesHash;
  using platform::Digest::sha256;
  std::expected<std::string, platform::DigestFailure>
  sha256(const URL& url, const platform::ReadCheck& check, const CancellationCheck& isCancelled,
         platform::KeptFolder* kept) const override;
  // The real one's, always: only whole digests are made to fail and counted.
  std::expected<std::size_t, platform::DigestFailure>
  edgesHash(const URL& url, const platform::ReadCheck& check,
            platform::KeptFolder* kept) const override;

private:
  void runHook(const std::string& path) const;

  std::shared_ptr<platform::Digest> real_;
  mutable std::mutex mutex_;
  std::map<std::string, platform::DigestFailure> failures_;
  mutable std::map<std::string, int> reads_;
  mutable int finished_ = 0;
  std::function<void(const std::string& path)> beforeRead_;
};

} // namespace lmr::test
