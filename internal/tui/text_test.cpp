/*
 * Tests the text helpers against tables of inputs and expected outputs: the tag grammar, which
 * bracketed text stays literal, escaping, display width, shortening and word wrap. Describe
 * flattens parsed lines into one string, so a single comparison checks each span's text, colours
 * and attribute bits. As the cases show, bold prints as 1 and dim as 2.
 */
#include "internal/tui/text.hpp"

#include <gtest/gtest.h>

namespace tarnwig::tui {
namespace {

// Renders parsed lines as "text{fg,bg,attrs}" per span so styles can be compared.
std::string Describe(std::string_view tagged) {
  // Every "-" in a case resets to this white on black with no attributes, which is why reset spans
  // read "#ffffff,#000000,0".
  Style base{colors::White, colors::Black, AttrNone};
  std::string out;
  auto lines = ParseTagged(tagged, base);
  for (size_t l = 0; l < lines.size(); ++l) {
    // "|" separates lines, so "[red]a\nb" gives two groups, and the second group shows the red
    // carried across the line end.
    if (l) out += "|";
    for (const auto& s : lines[l]) {
      out += EncodeUtf8(s.text) + "{" + s.style.fg.HexString() + "," + s.style.bg.HexString() + "," +
             std::to_string(s.style.attrs) + "}";
    }
  }
  return out;
}

TEST(Tags, Grammar) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain{#ffffff,#000000,0}"},
      {"[yellow]a[-]b", "a{#ffff00,#000000,0}b{#ffffff,#000000,0}"},
      {"[#3b82f6::b]x", "x{#3b82f6,#000000,1}"},
      {"[::b]B[::-]n", "B{#ffffff,#000000,1}n{#ffffff,#000000,0}"},
      {"[red:blue]x[-:-]y", "x{#ff0000,#0000ff,0}y{#ffffff,#000000,0}"},
      {"[red::b]x[-::-]y", "x{#ff0000,#000000,1}y{#ffffff,#000000,0}"},
      {"[:green]x[red]y", "x{#ffffff,#008000,0}y{#ff0000,#008000,0}"},
      {"[::d]x", "x{#ffffff,#000000,2}"},
      {"[darkgray]x[orange]y", "x{#a9a9a9,#000000,0}y{#ffa500,#000000,0}"},
      {"[Yellow]x", "x{#ffff00,#000000,0}"},
      // State carries across a line end.
      {"[red]a\nb", "a{#ff0000,#000000,0}|b{#ff0000,#000000,0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.in), c.want) << c.in;
}

TEST(Tags, NonTagsStayLiteral) {
  const char* literal[] = {
      "[AWS] instance started", "[14:03:07] refresh", R"({"a":[1,2],"b":["x"]})", "[] empty",
      "[red:blue:x] bad flags", "[a:b:c:d] too many", "[#12345] short hex",       "[red:nocolor] bad bg",
      "unclosed [red",
  };
  // StripTags returning the input unchanged proves that no bracket group was taken as a tag,
  // including groups with bad flags, four fields, a five-digit hex colour or no closing bracket.
  for (const char* s : literal) EXPECT_EQ(StripTags(s), s) << s;
}

TEST(Tags, EscapeMakesAnyTextLiteral) {
  const char* outside[] = {"[red]alert[-]", "[AWS] x", "a[[b]]c", "[[]", "[x[]", "[::b]", "[]"};
  for (const char* s : outside) {
    std::string esc = Escape(s);
    // Escaping must round-trip: stripping gives the original text back.
    EXPECT_EQ(StripTags(esc), s) << s << " escaped as " << esc;
    auto lines = ParseTagged(esc, Style{colors::White, {}, 0});
    // Parsing with a white base keeps every span white, so no escaped bracket changed the style.
    for (const auto& span : lines.front()) EXPECT_EQ(span.style.fg, colors::White) << s;
  }
}

TEST(Text, WidthAndControlCharacters) {
  EXPECT_EQ(StringWidth("abc"), 3);
  EXPECT_EQ(StringWidth("日本"), 4);
  EXPECT_EQ(StringWidth("e\u0301"), 1);
  EXPECT_EQ(StringWidth("▄▀█░║╔═●↑↓│"), 11);
  // Control characters are dropped from what is shown; a tab is a blank.
  EXPECT_EQ(StripTags("a\x1b[31mb\x07\tc"), "a[31mb c");
  // The lone byte 0xff is invalid UTF-8 and decodes to exactly one U+FFFD.
  EXPECT_EQ(DecodeUtf8("\xff"), std::u32string(1, 0xfffd));
}

TEST(Text, Shorten) {
  struct Case {
    const char* text;
    int width;
    const char* want;
  } cases[] = {
      {"abcdef", 6, "abcdef"}, {"abcdef", 4, "abc…"}, {"日本語", 5, "日本…"},
      {"日本語", 4, "日…"},    {"ab", 0, ""},         {"", 3, ""},
  };
  // Wide characters take 2 columns and "…" takes 1. At width 5, "日本" (4 columns) plus "…" fits. At
  // width 4, "日本…" would need 5 columns, so only "日…" (3 columns) remains.
  for (const auto& c : cases) EXPECT_EQ(Shorten(c.text, c.width), c.want) << c.text << " " << c.width;
}

TEST(Text, WordWrap) {
  auto lines = ParseTagged("the quick brown fox", Style{});
  auto wrapped = WrapLine(lines.front(), 10);
  std::vector<std::string> got;
  for (const auto& l : wrapped) {
    std::string s;
    for (const auto& sp : l) s += EncodeUtf8(sp.text);
    got.push_back(s);
  }
  // "the quick" is 9 columns, and adding " brown" would pass 10, so the break falls there.
  EXPECT_EQ(got, (std::vector<std::string>{"the quick", "brown fox"}));
  auto longWord = WrapLine(ParseTagged("abcdefghij", Style{}).front(), 4);
  // A 10-letter word at width 4 is broken into rows of 4, 4 and 2.
  EXPECT_EQ(longWord.size(), 3u);
}

}  // namespace
}  // namespace tarnwig::tui
