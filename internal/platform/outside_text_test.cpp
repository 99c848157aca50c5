#include "internal/platform/outside_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

// Each row: the text, what one line keeps, what several lines keep.
TEST(SanitizeForConsoleTest, RemovesControlsEscapeSequencesAndBidiControls) {
  struct Case {
    std::string in, line, lines;
  } cases[] = {
      {"Pay-As-You-Go", "Pay-As-You-Go", "Pay-As-You-Go"},
      {"prod\033[2J\033[31mred\033[0m", "prodred", "prodred"},             // CSI, clear-screen
      {"a\033]0;evil title\007b", "ab", "ab"},                             // OSC ended by BEL
      {"a\033]52;c;ZXZpbA==\007b", "ab", "ab"},                            // OSC 52 clipboard write
      {"a\033]8;;http://x\033\\link\033]8;;\033\\b", "alinkb", "alinkb"},  // OSC ended by ST
      {"a\033(Bb\0337c", "abc", "abc"},                                    // short escapes
      {"line\r\nnext\ttab\x7f", "linenexttab", "line\nnext\ttab"},         // C0 and DEL
      {"c1\xc2\x9b"
       "31m",
       "c131m", "c131m"},  // C1 CSI as UTF-8
      {"raw\x9b"
       "31m",
       "raw31m", "raw31m"},                                 // lone 8-bit CSI byte
      {"Zürich ☁ 東京", "Zürich ☁ 東京", "Zürich ☁ 東京"},  // printable UTF-8 kept
      {"cut\xe2\x82", "cut", "cut"},                        // truncated sequence
      {"trailing\033", "trailing", "trailing"},
      // Every embedding, override and isolate control; the marks and neighbours stay.
      {"invoice\u202efdp.exe", "invoicefdp.exe", "invoicefdp.exe"},
      {"\u202aa\u202bb\u202cc\u202dd\u202ee", "abcde", "abcde"},
      {"\u2066a\u2067b\u2068c\u2069d", "abcd", "abcd"},
      {"x\u2029y\u206az\u200f!", "x\u2029y\u206az\u200f!", "x\u2029y\u206az\u200f!"},
      {"one\u202e\nt\u2067wo\n", "onetwo", "one\ntwo\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeForConsole(c.in), c.line) << c.in;
    EXPECT_EQ(SanitizeLinesForConsole(c.in), c.lines) << c.in;
  }
}

TEST(BidiControlTest, FindsExactlyTheEncodedControls) {
  struct Case {
    std::string text;
    std::size_t at, want;
  } cases[] = {
      {"a\u202eb", 1, 3}, {"\u202a", 0, 3},   {"\u2069", 0, 3},   {"\u2029", 0, 0},       {"\u2065", 0, 0},
      {"\u206a", 0, 0},   {"a\u202eb", 0, 0}, {"\xe2\x80", 0, 0}, {"\xe2\x80\x2e", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BidiControlAt(c.text, c.at), c.want) << c.text << " at " << c.at;
}

}  // namespace
}  // namespace tarnwig::platform
