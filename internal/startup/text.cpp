/*
 * Byte and code-point cuts of UTF-8 text that back up or run on so no character is split, a column
 * cut for console lines that keeps every escape sequence, and the rules that read a console
 * answer's first word.
 */
#include "internal/startup/text.hpp"

#include "internal/platform/outside_text.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::startup {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string ShortenBytes(std::string_view text, std::size_t maxBytes, std::size_t keepBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // For example, with maxBytes 20 and keepBytes 17, if byte 17 is the second byte of "ü", the cut
  // backs up to 16, giving 16 bytes and "...".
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
  // The loop stops at the lead byte of code point keepPoints, so the last kept character keeps its
  // continuation bytes: keeping 3 of "ab€cd" stops at "c" and yields "ab€...".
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
    // Escape sequences are copied whole and take no column, so colours on both sides of the cut
    // survive.
    if (c == 0x1B) {
      const std::size_t end = platform::EscapeSequenceEnd(line, i);
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    // Only a lead byte decides `keep`; its continuation bytes follow that choice, so a character
    // is kept or dropped whole.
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

// No lowering here, so only a first word of exactly "y" or "Y" counts.
bool ParseKeyAnswer(std::string_view line) {
  std::string w = platform::FirstWord(line);
  return w == "y" || w == "Y";
}

}  // namespace tarnwig::startup
