/*
 * Checks CleanReason on escapes, controls, line ends, non-ASCII text and lengths at and past the
 * limit.
 */
#include "internal/cloud/failure_reason.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwig::cloud {
namespace {

TEST(FailureReasonTest, CleanReason) {
  // 999 'a' then the two-byte é put the limit inside é, so the cut falls before it and é is
  // dropped whole.
  const std::string longText = std::string(kReasonLimit - 1, 'a') + "\u00e9tail";  // "é" across the limit
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain text stays", "Quota  exceeded (4 of 4).", "Quota  exceeded (4 of 4)."},
      {"a line end with its blanks is one blank", "one \n\t two", "one two"},
      {"escapes and C1 controls go",
       "a\x1b]52;c;eA==\x07"
       "b\xc2\x9b"
       "31mc",
       "ab31mc"},
      {"none at either end", "\n\x01x\r\n", "x"},
      {"other non-ASCII stays", "caf\u00e9 \u2018Details\u2019", "caf\u00e9 \u2018Details\u2019"},
      {"a long text is cut at a character", longText, std::string(kReasonLimit - 1, 'a') + "\u2026"},
      {"at the limit, whole", std::string(kReasonLimit, 'b'), std::string(kReasonLimit, 'b')},
  };
  // Only the first 8000 bytes are cleaned; those pass the limit, so the result is 1000 bytes plus
  // the three-byte ellipsis.
  for (const auto& c : cases) EXPECT_EQ(CleanReason(c.in), c.want) << c.name;
  // Megabytes of output are not copied to be cut.
  EXPECT_EQ(CleanReason(std::string(8 << 20, 'x')).size(), kReasonLimit + 3);
}

}  // namespace
}  // namespace tarnwig::cloud
