// Small text helpers shared by every package: trimming, case, first word, argument joining.
// Blanks and case are ASCII, whatever the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwig::platform {

std::string_view Trim(std::string_view s);
std::string Lower(std::string_view s);
// At most max bytes of s, cut back to the start of a UTF-8 character that does not fit.
std::string_view CutUTF8(std::string_view s, std::size_t max);
// ASCII case-insensitive equality.
bool EqualFold(std::string_view a, std::string_view b);
// The first blank-separated word of a console line; empty for a blank line.
std::string FirstWord(std::string_view line);
// Arguments joined by single blanks, for log lines.
template <class Range>
std::string JoinArgs(const Range& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace tarnwig::platform
