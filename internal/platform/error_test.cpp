/*
 * Checks a two-level wrap: what() joins all three messages, message() keeps only the top one, and
 * Is() finds the leaf's code through a middle level that has none.
 */
#include "internal/platform/error.hpp"

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndRendersChain) {
  Error leaf("unable to open file", "io");
  Error top = Error::Wrap("failed to open database", Error::Wrap("open cache x", leaf));
  EXPECT_EQ(top.what(), "failed to open database: open cache x: unable to open file");
  EXPECT_EQ(top.message(), "failed to open database");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_TRUE(top.Is("io"));
  EXPECT_FALSE(top.Is("no_rows"));
  EXPECT_EQ(Error("cache expired").what(), "cache expired");
}

}  // namespace
}  // namespace tarnwig::platform
