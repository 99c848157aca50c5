// Text handling: UTF-8 decoding, display width (wcwidth), colour tags and escaping.
//
// Tag grammar, in text the program writes: "[fg]", "[fg:bg]", "[fg:bg:flags]". An empty
// position keeps that part, "-" resets it to the base style, flags are any of "b" (bold)
// and "d" (dim) or "-" (reset flags). A colour is anything Color::Parse accepts. Anything
// else in brackets ("[AWS] ...", "[14:03:07]", JSON) stays literal text. "[x[]" shows
// as "[x]": Escape() uses that form to make outside text literal. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/color.hpp"

namespace tarnwig::tui {

// Makes any text literal for a tagged widget: no part of it is taken as a tag.
std::string Escape(std::string_view text);

// The text with every tag removed and escaped brackets resolved (what the user sees).
std::string StripTags(std::string_view text);

// Decodes UTF-8; invalid bytes become U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);

// True for what is never drawn: C0 and C1 controls, DEL and the bidirectional controls.
bool IsControl(char32_t r);

// Columns of one code point: 0 for combining marks, 2 for wide ones; control characters
// count 0 (they are never drawn).
int RuneWidth(char32_t r);
// True when the text is printable ASCII (and, with tags, has no bracket): one column
// per byte, nothing to parse.
bool IsPlainAscii(std::string_view text, bool tags);
// Columns of untagged text.
int StringWidth(std::string_view text);
// Columns of tagged text as shown.
int TaggedWidth(std::string_view text);
// Untagged text cut to at most `width` columns, ending in "…" when cut.
std::string Shorten(std::string_view text, int width);

// One run of equally styled code points.
struct Span {
  std::u32string text;
  Style style;
};
// One shown line of a tagged text.
using StyledLine = std::vector<Span>;

// Splits text into lines at '\n' and into styled spans. With tags off the text is taken
// literally. The tag state carries across line ends; "-" resets to `base`.
std::vector<StyledLine> ParseTagged(std::string_view text, Style base, bool tags = true);
// The same for text that goes on from earlier text: `style` is the tag state the earlier
// text left, and is left as this text ends it.
std::vector<StyledLine> ParseTaggedFrom(std::string_view text, Style base, bool tags, Style& style);

// Columns of a parsed line.
int LineWidth(const StyledLine& line);

// Word-wraps a parsed line to `width` columns (words longer than a line are broken).
std::vector<StyledLine> WrapLine(const StyledLine& line, int width);

}  // namespace tarnwig::tui
