/*
 * Handles text for the terminal UI: UTF-8 decoding and encoding, display widths, shortening and
 * wrapping, and tagged text, where a bracket such as "[fg:bg:attrs]" changes the style and
 * "[body[]" shows a bracket literally. ParseTaggedFrom finds brackets with ScanBracket, lets
 * ApplyTag change the style, and feeds the plain runs into a Builder, which splits lines at
 * newlines and merges runes of equal style into spans. Escape produces what that parser reads back
 * as the original text. Widths come from RuneWidth, which falls back to wcwidth once EnsureLocale
 * has chosen a multibyte character locale.
 */
#include "internal/tui/text.hpp"

#include <clocale>
#include <cstdlib>
#include <cwchar>

#include "internal/platform/outside_text.hpp"

namespace tarnwig::tui {
namespace {

// Only these characters may form a tag body; ScanBracket stops at the first other one, so "[a b]"
// is never a tag.
bool BodyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == ':' || c == '-';
}

// At text[i] == '[': length of the bracket sequence "[" body "["* "]" and the body
// and escape bracket count; 0 when the brackets do not close that way.
struct Bracket {
  size_t length = 0;
  std::string_view body;
  size_t escapes = 0;
};
// Example: "[red]" gives length 5, body "red", 0 escapes; "[red[]" gives length 6, body "red", 1
// escape; "[]" gives length 2 with an empty body, which ApplyTag rejects, so it stays text.
Bracket ScanBracket(std::string_view text, size_t i) {
  size_t j = i + 1;
  while (j < text.size() && BodyChar(text[j])) ++j;
  size_t bodyEnd = j;
  while (j < text.size() && text[j] == '[') ++j;
  if (j >= text.size() || text[j] != ']') return {};
  return Bracket{j + 1 - i, text.substr(i + 1, bodyEnd - i - 1), j - bodyEnd};
}

// An empty part keeps the colour already in `out`; "-" goes back to the base colour.
bool ParseColorPart(std::string_view part, Color base, Color& out) {
  if (part.empty()) return true;
  if (part == "-") {
    out = base;
    return true;
  }
  auto c = Color::Parse(part);
  if (!c) return false;
  out = *c;
  return true;
}

// Applies a tag body to the style; false (style untouched) when it is no tag.
bool ApplyTag(std::string_view body, const Style& base, Style& style) {
  // Example: "red::b" splits into "red", "" and "b": foreground red, background unchanged, bold. A
  // fourth part rejects the whole tag, and every part is applied to a copy, so a bad part changes
  // nothing.
  if (body.empty()) return false;
  std::string_view parts[3];
  int n = 0;
  size_t start = 0;
  for (size_t k = 0; k <= body.size(); ++k) {
    if (k == body.size() || body[k] == ':') {
      if (n == 3) return false;
      parts[n++] = body.substr(start, k - start);
      start = k + 1;
    }
  }
  Style next = style;
  if (!ParseColorPart(parts[0], base.fg, next.fg)) return false;
  if (n > 1 && !ParseColorPart(parts[1], base.bg, next.bg)) return false;
  if (n > 2 && !parts[2].empty()) {
    if (parts[2] == "-") {
      next.attrs = base.attrs;
    } else {
      // The attributes are replaced, not added to: "b" after "d" leaves only bold.
      uint8_t attrs = 0;
      for (char c : parts[2]) {
        if (c == 'b')
          attrs |= AttrBold;
        else if (c == 'd')
          attrs |= AttrDim;
        else
          return false;
      }
      next.attrs = attrs;
    }
  }
  style = next;
  return true;
}

void EnsureLocale() {
  // Runs once per process, and only when the current locale is single-byte: first the
  // environment's locale, then C.UTF-8, so wcwidth can see wide characters.
  static const bool done = [] {
    if (MB_CUR_MAX == 1) {
      std::setlocale(LC_CTYPE, "");
      if (MB_CUR_MAX == 1) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    return true;
  }();
  (void)done;
}

// Starts with one empty line, so empty text still yields a line; a tab becomes one space and other
// controls are dropped.
struct Builder {
  std::vector<StyledLine> lines{StyledLine{}};
  void Add(char32_t r, const Style& st) {
    if (r == U'\n') {
      lines.emplace_back();
      return;
    }
    if (r == U'\t') r = U' ';
    if (IsControl(r)) return;
    auto& line = lines.back();
    if (line.empty() || !(line.back().style == st)) line.push_back(Span{{}, st});
    line.back().text.push_back(r);
  }
  void AddText(std::string_view s, const Style& st) {
    for (char32_t r : DecodeUtf8(s)) Add(r, st);
  }
};

}  // namespace

// The bidirectional controls would reorder what the terminal shows after them (a name
// "invoice\u202efdp.exe" read as "invoiceexe.pdf"), so they go with the other controls.
bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7f && r < 0xa0) || platform::IsBidiControl(r); }

// Example: "[red]" becomes "[red[]", which parses back to "[red]"; "[red[]" becomes "[red[[]".
// Brackets that do not close stay unchanged.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      Bracket b = ScanBracket(text, i);
      if (b.length) {
        out.append(text.substr(i, b.length - 1));
        out += "[]";
        i += b.length;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // A lead byte of 0xc0, 0xc1 or 0xf8 and above, or a stray continuation byte, gets length 0 and
    // is rejected.
    int len = (c >= 0xf0 && c < 0xf8) ? 4 : (c >= 0xe0) && c < 0xf0 ? 3 : (c >= 0xc2 && c < 0xe0) ? 2 : 0;
    char32_t cp = len == 4 ? (c & 0x07) : len == 3 ? (c & 0x0f) : (c & 0x1f);
    bool ok = len > 0 && i + size_t(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong three- and four-byte forms, values above 0x10ffff and surrogates are rejected.
    if (ok &&
        ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)))
      ok = false;
    // Only one byte is consumed on error, so the truncated "\xe2\x82" yields two U+FFFD.
    if (!ok) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += char(0xe0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xf0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3f));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

int RuneWidth(char32_t r) {
  if (r >= 0x20 && r < 0x7f) return 1;
  if (IsControl(r)) return 0;
  // Box drawing and block elements (borders, bars): one column, no locale look-up.
  if (r >= 0x2500 && r <= 0x259f) return 1;
  EnsureLocale();
  // A negative result (unknown rune) counts as one column, so the rune still takes a place.
  int w = ::wcwidth(static_cast<wchar_t>(r));
  return w < 0 ? 1 : w;
}

bool IsPlainAscii(std::string_view text, bool tags) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // With tags on, a '[' sends the text to the slow path because it may start a tag.
    if (u < 0x20 || u >= 0x7f || (tags && c == '[')) return false;
  }
  return true;
}

int StringWidth(std::string_view text) {
  if (IsPlainAscii(text, false)) return int(text.size());
  int w = 0;
  for (char32_t r : DecodeUtf8(text)) w += RuneWidth(r);
  return w;
}

std::string Shorten(std::string_view text, int width) {
  if (StringWidth(text) <= width) return std::string(text);
  if (width <= 0) return {};
  std::u32string kept;
  int used = 0;
  for (char32_t r : DecodeUtf8(text)) {
    int w = RuneWidth(r);
    // One column is kept back for "…". Example: "abcdef" at width 4 keeps "abc". A wide rune that
    // would cross the limit ends the text early, so the result can be narrower.
    if (used + w > width - 1) break;
    kept += r;
    used += w;
  }
  return EncodeUtf8(kept) + "…";
}

std::vector<StyledLine> ParseTagged(std::string_view text, Style base, bool tags) {
  Style style = base;
  return ParseTaggedFrom(text, base, tags, style);
}

// `style` is the style at the start and, on return, the style in force after the text, so several
// pieces can be parsed in sequence.
std::vector<StyledLine> ParseTaggedFrom(std::string_view text, Style base, bool tags, Style& style) {
  Builder b;
  if (!tags) {
    b.AddText(text, base);
    return std::move(b.lines);
  }
  size_t i = 0, plain = 0;
  auto flush = [&](size_t end) {
    if (end > plain) b.AddText(text.substr(plain, end - plain), style);
  };
  while (i < text.size()) {
    if (text[i] != '[') {
      ++i;
      continue;
    }
    Bracket br = ScanBracket(text, i);
    // Example: in "[x[red]", the bracket at 0 does not close, so only one byte is skipped and
    // "[red]" is still found as a tag.
    if (!br.length) {
      ++i;
      continue;
    }
    if (br.escapes > 0) {
      // "[body[[]" shows as "[body[]": one bracket less.
      flush(i);
      std::string lit = "[";
      lit.append(br.body);
      lit.append(br.escapes - 1, '[');
      lit += ']';
      b.AddText(lit, style);
      i += br.length;
      plain = i;
      continue;
    }
    Style next = style;
    if (ApplyTag(br.body, base, next)) {
      flush(i);
      style = next;
      i += br.length;
      plain = i;
      continue;
    }
    // A closed bracket whose body is no valid tag stays as literal text.
    ++i;
  }
  flush(text.size());
  return std::move(b.lines);
}

std::string StripTags(std::string_view text) {
  std::string out;
  // Tags vanish, escapes become their literal bracket text, and controls are dropped.
  auto lines = ParseTagged(text, Style{}, true);
  for (size_t l = 0; l < lines.size(); ++l) {
    if (l) out += '\n';
    for (const auto& s : lines[l]) out += EncodeUtf8(s.text);
  }
  return out;
}

int LineWidth(const StyledLine& line) {
  int w = 0;
  for (const auto& s : line)
    for (char32_t r : s.text) w += RuneWidth(r);
  return w;
}

int TaggedWidth(std::string_view text) {
  if (IsPlainAscii(text, true)) return int(text.size());
  int best = 0;
  for (const auto& l : ParseTagged(text, Style{}, true)) best = std::max(best, LineWidth(l));
  return best;
}

std::vector<StyledLine> WrapLine(const StyledLine& line, int width) {
  struct R {
    char32_t r;
    const Style* st;
    int w;
  };
  std::vector<R> rs;
  for (const auto& s : line)
    for (char32_t r : s.text) rs.push_back(R{r, &s.style, RuneWidth(r)});
  std::vector<StyledLine> out;
  auto emit = [&](size_t from, size_t to) {
    StyledLine l;
    for (size_t k = from; k < to; ++k) {
      if (l.empty() || !(l.back().style == *rs[k].st)) l.push_back(Span{{}, *rs[k].st});
      l.back().text.push_back(rs[k].r);
    }
    out.push_back(std::move(l));
  };
  // Example at width 5, "ab cdefg": the first pass stops at 'e' with the last space at index 2, so
  // "ab" is emitted and the space dropped; then "cdefg" fits.
  if (width < 1) width = 1;
  size_t start = 0;
  while (true) {
    int w = 0;
    size_t k = start, lastSpace = std::string::npos;
    while (k < rs.size() && w + rs[k].w <= width) {
      if (rs[k].r == U' ') lastSpace = k;
      w += rs[k].w;
      ++k;
    }
    if (k >= rs.size()) {
      emit(start, rs.size());
      break;
    }
    if (rs[k].r == U' ') {
      emit(start, k);
      start = k + 1;
    } else if (lastSpace != std::string::npos && lastSpace > start) {
      emit(start, lastSpace);
      start = lastSpace + 1;
    } else {
      // Advances by at least one rune, so a rune wider than the line gets a line of its own and
      // the loop always progresses.
      if (k == start) ++k;  // a glyph wider than the line
      emit(start, k);
      start = k;
    }
  }
  return out;
}

}  // namespace tarnwig::tui
