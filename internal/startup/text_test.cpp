/*
 * Tests the text helpers that shorten strings by bytes, code points or screen columns, and the
 * parsers that read a typed answer to each of three questions. The cases fix the limits, show that
 * cuts fall only on UTF-8 character boundaries, and show where the three answer rules part ways.
 */
#include "internal/startup/text.hpp"

#include <gtest/gtest.h>

namespace tarnwig::startup {
namespace {

TEST(ShortenBytesTest, CutsOnlyPastTheLimitAndNeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"exactly-twenty-bytes", "exactly-twenty-bytes"},
      {
          "twenty-one-bytes-long",
          "twenty-one-bytes-...",
      },
      {"", ""},
      {"0123456789abcdeéXYZ", "0123456789abcdeéXYZ"},    // 20 bytes with a 2-byte character
      {"0123456789abcdeéXYZW", "0123456789abcdeé..."},   // "é" ends exactly at byte 17
      {"0123456789abcdefé-XYZ", "0123456789abcdef..."},  // "é" is bytes 17 and 18: backs up
      {"0123456789abcde☁tail", "0123456789abcde..."},    // 3-byte character across the cut
      {"☁☁☁☁☁☁☁", "☁☁☁☁☁..."},
  };
  for (const auto& c : cases) {
    // With a limit of 20 and a keep of 17, a 21-byte input keeps its first 17 bytes plus "...",
    // exactly 20 bytes.
    EXPECT_EQ(ShortenBytes(c.in, 20, 17), c.want) << c.in;
    // Holds for every case, including those where the cut backs up before a multibyte character.
    EXPECT_LE(ShortenBytes(c.in, 20, 17).size(), 20u);
  }
}

TEST(ShortenCodePointsTest, CountsCharactersNotBytes) {
  std::string forty(40, 'x');
  EXPECT_EQ(ShortenCodePoints(forty, 40, 37), forty);
  // One character over the limit: 37 characters plus "..." make 40.
  EXPECT_EQ(ShortenCodePoints(forty + "y", 40, 37), std::string(37, 'x') + "...");
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "☁";
  // Forty 3-byte characters are 120 bytes but only 40 code points, so the string is kept whole.
  EXPECT_EQ(ShortenCodePoints(wide, 40, 37), wide);
  std::string want;
  for (int i = 0; i < 37; ++i) want += "☁";
  EXPECT_EQ(ShortenCodePoints(wide + "☁", 40, 37), want + "...");
}

TEST(CutToColumnsTest, CutsVisibleCharactersAndKeepsEverySequence) {
  struct Case {
    const char* in;
    std::size_t columns;
    const char* want;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"ab", 10, "ab"},
      {"Zürich", 2, "Zü"},
      // The colour switched on before the cut is switched off after it.
      {"\033[32mabc\033[0mdef", 2, "\033[32mab\033[0m"},
      {"  \033[36m⠋\033[0m Checking", 3, "  \033[36m⠋\033[0m"},
      {"\033[1mx\033[0m", 0, "\033[1m\033[0m"},
  };
  // Columns count only visible characters; escape sequences are kept whatever their position, so a
  // colour reset after the cut survives, even at zero columns.
  for (const auto& c : cases) EXPECT_EQ(CutToColumns(c.in, c.columns), c.want) << c.in << " " << c.columns;
}

TEST(AnswerRulesTest, EachQuestionKeepsItsOwnRule) {
  struct Case {
    const char* line;
    InstallAnswer install;
    bool auth;
    bool key;
  } cases[] = {
      {"y", InstallAnswer::Install, true, true},           {"Y", InstallAnswer::Install, true, true},
      {"yes", InstallAnswer::Install, true, false},        {"  YES  ", InstallAnswer::Install, true, false},
      {"y please", InstallAnswer::Install, true, true},    {"d", InstallAnswer::DontAskAgain, false, false},
      {"D", InstallAnswer::DontAskAgain, false, false},    {"Don't", InstallAnswer::DontAskAgain, false, false},
      {"DONT", InstallAnswer::DontAskAgain, false, false}, {"no", InstallAnswer::Neither, false, false},
      {"n", InstallAnswer::Neither, false, false},         {"", InstallAnswer::Neither, false, false},
      {"yess", InstallAnswer::Neither, false, false},      {"do", InstallAnswer::Neither, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The same line goes to all three parsers: "yes" accepts install and auth but not the key
    // question, which accepts only "y" forms.
    EXPECT_EQ(ParseInstallAnswer(c.line), c.install);
    EXPECT_EQ(ParseAuthAnswer(c.line), c.auth);
    EXPECT_EQ(ParseKeyAnswer(c.line), c.key);
  }
}

}  // namespace
}  // namespace tarnwig::startup
