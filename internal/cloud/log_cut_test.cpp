/*
 * Checks CutForLog on a table of short, exact, cut and multibyte texts, then on a large block with
 * the default limit.
 */
#include "internal/cloud/log_cut.hpp"

#include <gtest/gtest.h>

namespace tarnwig::cloud {
namespace {

TEST(CutForLogTest, KeepsTheHeadAndCountsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"short stays whole", "exit status 1", 20, "exit status 1"},
      {"exactly the limit", "abcd", 4, "abcd"},
      {"cut", "abcdefgh", 4, "abcd... (4 more bytes)"},
      {"no half character", "ab\xC3\xA9z", 3, "ab... (3 more bytes)"},
      {"four-byte character", "a\xF0\x9F\x98\x80z", 3, "a... (5 more bytes)"},
      {"empty", "", 0, ""},
  };
  // When a character would be split the head shrinks below limit and the count covers those bytes
  // too: in the first multibyte case limit 3 keeps 2 bytes and counts 3 of 5.
  for (const auto& c : cases) EXPECT_EQ(CutForLog(c.text, c.limit), c.want) << c.name;
  // 5 << 20 bytes is 5 MiB, far over kLoggedOutputLimit.
  const std::string noise(5 << 20, 'x');
  const std::string cut = CutForLog(noise);
  EXPECT_EQ(cut, std::string(kLoggedOutputLimit, 'x') + "... (" + std::to_string(noise.size() - kLoggedOutputLimit) +
                     " more bytes)");
}

}  // namespace
}  // namespace tarnwig::cloud
