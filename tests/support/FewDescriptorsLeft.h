#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace lmr::test {

// The open-descriptor limit of this process lowered to what it holds and `allowance` more (never
// raised), for as long as it lives.
class FewDescriptorsLeft {
public:
  explicit FewDescriptorsLeft(rlim_t allowance = 16) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur =
        std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 1 + allowance);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~FewDescriptorsLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }
  FewDescriptorsLeft(const FewDescriptorsLeft&) = delete;
  FewDescriptorsLeft& operator=(const FewDescriptorsLeft&) = delete;

private:
  rlimit saved_{};
};

} // namespace lmr::test
