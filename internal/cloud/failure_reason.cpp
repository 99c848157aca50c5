/*
 * Turns what a failed tool printed into a short one-line reason and hangs it under the process
 * error with its own code, so ReasonOf can find it at any depth. CleanReason does the cleaning and
 * the cut, FailureReason runs a provider's reader first and drops a reason left empty, and the
 * line finders at the end are the pieces those readers are built from.
 */
#include "internal/cloud/failure_reason.hpp"

#include <algorithm>

#include "internal/platform/outside_text.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

// Marks the reason's Error among the causes: WithFailureReason sets it, ReasonOf searches for it.
constexpr std::string_view kReasonCode = "tool-reason";

}  // namespace

std::string CleanReason(std::string_view text) {
  // Megabytes of output are not cleaned to be cut: cleaning only ever shortens.
  const std::string clean = platform::SanitizeLinesForConsole(text.substr(0, std::min(text.size(), 8 * kReasonLimit)));
  std::string out;
  out.reserve(std::min(clean.size(), kReasonLimit + 4));
  // The loop stops once out holds more than kReasonLimit bytes, so the check after it knows the
  // text was long: 1000 'b' stay whole, while 1001 are cut.
  for (std::size_t i = 0; i < clean.size() && out.size() <= kReasonLimit;) {
    if (clean[i] != '\n' && clean[i] != '\t') {
      out.push_back(clean[i++]);
      continue;
    }
    // A line end or a tab becomes one blank with the blanks around it.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (i < clean.size() && (clean[i] == ' ' || clean[i] == '\n' || clean[i] == '\t')) ++i;
    // No blank at either end: a line end before any text, or with nothing after it, adds nothing.
    if (!out.empty() && i < clean.size()) out.push_back(' ');
  }
  if (out.size() <= kReasonLimit) return out;
  // CutUTF8 keeps at most kReasonLimit bytes ending on a whole character, then the three-byte
  // ellipsis follows.
  out.resize(platform::CutUTF8(out, kReasonLimit).size());
  return out + "\u2026";
}

std::optional<std::string> FailureReason(std::string_view toolText, ReasonReader read) {
  if (toolText.empty() || !read) return std::nullopt;
  auto raw = read(toolText);
  if (!raw) return std::nullopt;
  std::string clean = CleanReason(*raw);
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  if (clean.empty()) return std::nullopt;
  return clean;
}

Error WithFailureReason(const Error& processError, std::string_view toolText, ReasonReader read) {
  auto reason = FailureReason(toolText, read);
  if (!reason) return processError;
  // The reason becomes the cause, so the message and code on top stay the process error's.
  return Error::Wrap(processError.what(), Error(std::move(*reason), std::string(kReasonCode)), processError.code());
}

std::optional<std::string> ReasonOf(const Error& e) {
  // Starts at e itself and follows each cause, returning the first reason met.
  for (const Error* at = &e; at != nullptr; at = at->cause()) {
    if (at->code() == kReasonCode) return at->message();
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> FromStartingLine(std::string_view text, std::initializer_list<std::string_view> starts,
                                            bool last) {
  std::optional<std::size_t> found;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string_view line = platform::Trim(text.substr(at, nl - at));
    for (auto s : starts) {
      // Several starts may match one line; each sets the same line start, and with `last` a later
      // matching line overwrites it.
      if (line.starts_with(s)) found = at;
    }
    // For the first match stop here; for the last keep scanning so found ends at the last matching
    // line.
    if (found && !last) break;
    at = nl + 1;
  }
  if (!found) return std::nullopt;
  // From the found line's start to the end of the text, trimmed, so the lines after it stay in the
  // reason.
  return std::string(platform::Trim(text.substr(*found)));
}

}  // namespace

std::optional<std::string> FromLineStarting(std::string_view text, std::initializer_list<std::string_view> starts) {
  return FromStartingLine(text, starts, false);
}

std::optional<std::string> FromLastLineStarting(std::string_view text, std::initializer_list<std::string_view> starts) {
  return FromStartingLine(text, starts, true);
}

std::optional<std::string> LastLine(std::string_view text) {
  while (!text.empty()) {
    // Looks at the last line; when it is blank, the text is cut before it and the line before is
    // tried.
    const std::size_t nl = text.rfind('\n');
    const std::string_view line = platform::Trim(nl == std::string_view::npos ? text : text.substr(nl + 1));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return std::nullopt;
}

}  // namespace tarnwig::cloud
