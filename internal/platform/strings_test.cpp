/*
 * Checks that the string helpers treat only ASCII blanks and ASCII letters specially, and that
 * CutUTF8 never splits a multi-byte UTF-8 character.
 */
#include "internal/platform/strings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

TEST(StringsTest, ASCIIBlanksAndCaseOnly) {
  EXPECT_EQ(Trim(" \t\r\n\v\fa b \n"), "a b");
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // a no-break space is no blank here
  EXPECT_EQ(Trim("   "), "");
  // Bytes above 0x7F pass through Lower unchanged; only the ASCII letters are folded.
  EXPECT_EQ(Lower("FSN1 \xC3\x89t\xC3\xA9"), "fsn1 \xC3\x89t\xC3\xA9");
  EXPECT_TRUE(EqualFold("Ubuntu-24.04", "uBUNTU-24.04"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_FALSE(EqualFold("abc", "ab"));
  EXPECT_EQ(FirstWord("  yes please\n"), "yes");
  EXPECT_EQ(FirstWord(" \t "), "");
  EXPECT_EQ(JoinArgs(std::vector<std::string>{"server", "list", "-o", "json"}), "server list -o json");
  EXPECT_EQ(JoinArgs(std::vector<std::string>{}), "");
}

TEST(StringsTest, CutUTF8) {
  const std::string s = std::string(199, 'a') + "é";  // é is two bytes at 199..200
  // A limit of 200 ends inside the two-byte character at 199..200, so the cut backs up to 199
  // bytes; a limit of 201 keeps the character whole.
  EXPECT_EQ(CutUTF8(s, 200), std::string(199, 'a'));
  EXPECT_EQ(CutUTF8(s, 201), s);
  EXPECT_EQ(CutUTF8("abc", 2), "ab");
}

}  // namespace
}  // namespace tarnwig::platform
