#include "internal/startup/text.hpp"

#include <cstdint>

#include "internal/platform/strings.hpp"

namespace tarnwig::startup {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when invalid.
std::size_t decodeUTF8(std::string_view text, std::size_t i, std::uint32_t& cp) {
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

// Index just past an escape sequence that starts with ESC at text[i].
std::size_t skipEscape(std::string_view text, std::size_t i) {
  std::size_t n = text.size();
  ++i;  // ESC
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
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b' && i + 1 < n && text[i + 1] == '\\') return i + 2;
      ++i;
    }
    return n;
  }
  // Two- and three-byte forms (ESC ( B, ESC 7, ...).
  while (i < n && static_cast<unsigned char>(text[i - 1]) >= 0x20 && static_cast<unsigned char>(text[i - 1]) <= 0x2F)
    ++i;
  return i;
}

}  // namespace

std::string SanitizeForConsole(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      i = skipEscape(text, i);
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = decodeUTF8(text, i, cp);
    if (len == 0) {  // invalid byte: a lone 0x9B would be a CSI on some terminals
      ++i;
      continue;
    }
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (!control) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string ShortenBytes(std::string_view text, std::size_t maxBytes, std::size_t keepBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t cut = keepBytes < text.size() ? keepBytes : text.size();
  // text[cut] starts the first dropped character; back up while it is a continuation byte.
  while (cut > 0 && cut < text.size() && isContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!isContinuation(static_cast<unsigned char>(c))) ++n;
  return n;
}

std::string ShortenCodePoints(std::string_view text, std::size_t maxPoints, std::size_t keepPoints) {
  if (CountCodePoints(text) <= maxPoints) return std::string(text);
  std::size_t points = 0, i = 0;
  for (; i < text.size(); ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[i]))) {
      if (points == keepPoints) break;
      ++points;
    }
  }
  return std::string(text.substr(0, i)) + "...";
}

std::string CutToColumns(std::string_view line, std::size_t columns) {
  std::string out;
  out.reserve(line.size());
  std::size_t shown = 0;
  bool keep = true;  // whether the character now being copied is within the cut
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1B) {
      const std::size_t end = skipEscape(line, i);
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    if (!isContinuation(c)) keep = shown++ < columns;
    if (keep) out.push_back(line[i]);
    ++i;
  }
  return out;
}

InstallAnswer ParseInstallAnswer(std::string_view word) {
  std::string w = platform::Lower(platform::FirstWord(word));
  if (w == "y" || w == "yes") return InstallAnswer::Install;
  if (w == "d" || w == "dont" || w == "don't") return InstallAnswer::DontAskAgain;
  return InstallAnswer::Neither;
}

bool ParseAuthAnswer(std::string_view word) {
  std::string w = platform::Lower(platform::FirstWord(word));
  return w == "y" || w == "yes";
}

bool ParseKeyAnswer(std::string_view line) {
  std::string w = platform::FirstWord(line);
  return w == "y" || w == "Y";
}

}  // namespace tarnwig::startup
