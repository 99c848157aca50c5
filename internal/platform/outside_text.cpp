/*
 * Strips terminal-affecting content from text byte by byte. sanitize walks the input, skips each
 * escape sequence through EscapeSequenceEnd, and decodes each character with DecodeUTF8. It copies
 * a character only when it is not a control, a bidirectional control or an invalid byte. The two
 * public cleaners differ only in whether newline and tab stay.
 */
#include "internal/platform/outside_text.hpp"

#include <cstdint>

namespace tarnwig::platform {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// b(0) reads text[i] unchecked, so i must be below text.size(). Example: C3 A9 gives cp (0x03 <<
// 6) | 0x29 = 0xE9 and returns 2. Lead bytes C0, C1 and F5 and above return 0.
std::size_t DecodeUTF8(std::string_view text, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char c = b(0);
  std::size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid rather than being read past.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (!isContinuation(b(k))) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

namespace {

std::string sanitize(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      i = EscapeSequenceEnd(text, i);
      continue;
    }
    char32_t cp = 0;
    std::size_t len = DecodeUTF8(text, i, cp);
    if (len == 0) {  // invalid byte: a lone 0x9B would be a CSI on some terminals
      ++i;
      continue;
    }
    // \r is always dropped, even with keepLines, so "line\r\n" keeps only "line\n".
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || IsBidiControl(cp);
    if (keepLines && (cp == '\n' || cp == '\t')) control = false;
    if (!control) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

bool IsBidiControl(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

std::size_t BidiControlAt(std::string_view text, std::size_t i) {
  // All of them are E2 80 AA..AE or E2 81 A6..A9.
  if (i + 3 > text.size() || static_cast<unsigned char>(text[i]) != 0xE2) return 0;
  const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
  if (b1 < 0x80 || b1 > 0xBF || !isContinuation(b2)) return 0;
  // E2 80 AE gives 0x2000 | 0 << 6 | 0x2E = 0x202E, and E2 81 A6 gives 0x2066.
  const char32_t cp = 0x2000 | char32_t(b1 & 0x3F) << 6 | char32_t(b2 & 0x3F);
  return IsBidiControl(cp) ? 3 : 0;
}

std::size_t EscapeSequenceEnd(std::string_view text, std::size_t i) {
  std::size_t n = text.size();
  ++i;  // ESC
  // An ESC that ends the text is consumed alone.
  if (i >= n) return n;
  char kind = text[i++];
  if (kind == '[') {  // CSI: parameters and intermediates, then one final byte
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(text[i++]);
      if (c >= 0x40 && c <= 0x7E) break;
      if (c < 0x20 || c > 0x7E) break;  // malformed: drop what we saw
    }
    return i;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
    // String sequences end with BEL or ST (ESC \).
    while (i < n) {
      // A string sequence that never ends swallows the rest of the text.
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b' && i + 1 < n && text[i + 1] == '\\') return i + 2;
      ++i;
    }
    return n;
  }
  // Two- and three-byte forms (ESC ( B, ESC 7, ...).
  while (i < n && static_cast<unsigned char>(text[i - 1]) >= 0x20 && static_cast<unsigned char>(text[i - 1]) <= 0x2F)
    ++i;
  // For ESC ( B the loop steps past B, since ( is an intermediate byte (0x20–0x2F), so three bytes
  // go. ESC 7 stops after two bytes.
  return i;
}

std::string SanitizeForConsole(std::string_view text) { return sanitize(text, false); }

std::string SanitizeLinesForConsole(std::string_view text) { return sanitize(text, true); }

}  // namespace tarnwig::platform
