#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace lmr::test {

// The open-descriptor limit of this process lowered (never raised), for as long as it lives, so
// that exactly `allowance` more descriptors can be opened, whatever the process had open and
// wherever: a descriptor left unused below one inherited high up is counted as one of them.
class FewDescriptorsLeft {
public:
  explicit FewDescriptorsLeft(rlim_t allowance = 16) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlim_t limit = 0;
    for (rlim_t free = 0; free < allowance && limit < saved_.rlim_cur; ++limit) {
      if (fcntl(static_cast<int>(limit), F_GETFD) == -1 && errno == EBADF) {
        ++free;
      }
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(saved_.rlim_cur, limit);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~FewDescriptorsLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }
  FewDescriptorsLeft(const FewDescriptorsLeft&) = delete;
  FewDescriptorsLeft& operator=(const FewDescriptorsLeft&) = delete;

private:
  rlimit saved_{};
};

} // namespace lmr::test
