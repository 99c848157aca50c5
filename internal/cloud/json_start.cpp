/*
 * Finds where a tool's JSON answer begins after any preamble it printed. JSONStarts trims the text
 * and returns it whole when it already opens with JSON; otherwise it collects up to kMaxStarts
 * candidate suffixes, best first. FromJSONStart takes the first candidate, or the untouched text
 * when there is none.
 */
#include "internal/cloud/json_start.hpp"

#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

constexpr size_t kMaxStarts = 16;

}  // namespace

std::vector<std::string_view> JSONStarts(std::string_view text, char opener) {
  std::string_view t = platform::Trim(text);
  // Any JSON opening wins whatever opener was asked for, so an object given where a list is wanted
  // reaches the parser as it is.
  if (t.starts_with('{') || t.starts_with('[') || t.starts_with("null")) return {t};
  std::vector<std::string_view> starts;
  // A line that starts with the opener is the answer; one indented is an inner value.
  for (size_t nl = t.find('\n'); nl != std::string_view::npos && starts.size() < kMaxStarts;
       nl = t.find('\n', nl + 1)) {
    if (nl + 1 < t.size() && t[nl + 1] == opener) starts.push_back(t.substr(nl + 1));
  }
  const size_t firstLineEnd = t.find('\n');
  for (size_t p = t.find(opener); p < firstLineEnd && p != std::string_view::npos && starts.size() < kMaxStarts;
       p = t.find(opener, p + 1)) {
    starts.push_back(t.substr(p));
  }
  if (starts.empty()) {
    if (size_t p = t.find(opener); p != std::string_view::npos) starts.push_back(t.substr(p));
  }
  return starts;
}

std::string_view FromJSONStart(std::string_view text, char opener) {
  auto starts = JSONStarts(text, opener);
  return starts.empty() ? text : starts.front();
}

}  // namespace tarnwig::cloud
