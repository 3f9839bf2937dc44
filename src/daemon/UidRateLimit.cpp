/*
 * Keeps one token bucket per uid in an ordered map. A bucket is refilled lazily from the time
 * since its last update whenever take runs. Buckets that would be full again are erased now and
 * then.
 */
#include "daemon/UidRateLimit.h"

#include <algorithm>

namespace lmr {

bool UidRateLimit::take(uid_t uid, Uptime now) {
  // The sweep runs only past 64 uids, and only once a full refill time (interval times burst) has
  // passed since the last sweep.
  if (buckets_.size() > 64 && now - lastSweep_ > interval_ * burst_) {
    forgetFullBuckets(now);
  }
  // A new uid starts full. With a burst of 64 and an interval of 20 ms, it has 64 tokens now and
  // gains one every 20 ms, up to 64.
  auto [entry, added] = buckets_.try_emplace(uid, Bucket{burst_, now});
  Bucket& bucket = entry->second;
  if (!added && now > bucket.updated) {
    const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    bucket.tokens = std::min(
        burst_, bucket.tokens + elapsed / std::chrono::duration<double>(interval_).count());
    bucket.updated = now;
  }
  if (bucket.tokens < 1.0) {
    ++bucket.refused;
    return false;
  }
  bucket.tokens -= 1.0;
  bucket.refused = 0;
  return true;
}

std::size_t UidRateLimit::refusedInARow(uid_t uid) const {
  const auto found = buckets_.find(uid);
  return found == buckets_.end() ? 0 : found->second.refused;
}

void UidRateLimit::forgetFullBuckets(Uptime now) {
  lastSweep_ = now;
  std::erase_if(buckets_, [&](const auto& entry) {
    const Bucket& bucket = entry.second;
    const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    // A bucket that would be full by now is equivalent to a fresh one, so erasing it loosens no
    // limit.
    return bucket.tokens + elapsed / std::chrono::duration<double>(interval_).count() >= burst_;
  });
}

} // namespace lmr
