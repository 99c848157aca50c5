// Small text helpers shared by the adapters.
#pragma once

#include <string>
#include <string_view>

namespace tarnwig::cloud {

std::string_view Trim(std::string_view s);
std::string Lower(std::string_view s);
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

}  // namespace tarnwig::cloud
