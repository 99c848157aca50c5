/*
 * Drives ProbeMemo with a settable clock, checking the 60-second window at both edges and that
 * Reset clears the answer.
 */
#include "internal/cloud/probe_memo.hpp"

#include <gtest/gtest.h>

namespace tarnwig::cloud {
namespace {

TEST(ProbeMemoTest, RemembersSixtySecondsUntilReset) {
  ProbeMemo memo;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  memo.SetClockForTest([&] { return t; });
  EXPECT_EQ(memo.Get(), std::nullopt);
  memo.Set(false);
  t += std::chrono::seconds(59);
  EXPECT_EQ(memo.Get(), false);
  // At exactly 60 s the check now - at < kRemember fails, so the answer is gone.
  t += std::chrono::seconds(1);
  EXPECT_EQ(memo.Get(), std::nullopt);
  memo.Set(true);
  EXPECT_EQ(memo.Get(), true);
  memo.Reset();
  EXPECT_EQ(memo.Get(), std::nullopt);
}

}  // namespace
}  // namespace tarnwig::cloud
