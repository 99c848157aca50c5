// Why a tool run failed, in the tool's own words, for the error a notice shows. Each provider
// says where its tool puts the message (aws's "An error occurred (...)", gcloud's "ERROR:
// (gcloud...) ...", hcloud's "hcloud: ...", az's code and message); the cleaning and the cut
// are the same for every cloud.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

// A provider's reading of what its tool printed on a failed run: the text that says why, as
// printed, or none.
using ReasonReader = std::optional<std::string> (*)(std::string_view toolText);

// Tool text as an error's reason: cleaned of escapes and controls as on the console, each
// line end or tab with the blanks around it one blank, and past kReasonLimit bytes it is cut
// at a character and ends in "…".
inline constexpr std::size_t kReasonLimit = 1000;
std::string CleanReason(std::string_view text);

// What `read` finds in toolText, cleaned; none when it finds nothing or only controls.
std::optional<std::string> FailureReason(std::string_view toolText, ReasonReader read);

// The error of a failed run: the process error followed by ": " and the reason (its code
// kept, the reason reachable through ReasonOf), or the process error alone.
Error WithFailureReason(const Error& processError, std::string_view toolText, ReasonReader read);

// The tool's reason an error carries, at any depth of its causes; none when it has none.
std::optional<std::string> ReasonOf(const Error& e);

// Pieces of the readers. The text from the first line that begins, after blanks, with one of
// `starts` to the end of the text; none when no line does.
std::optional<std::string> FromLineStarting(std::string_view text, std::initializer_list<std::string_view> starts);
// The same from the last such line.
std::optional<std::string> FromLastLineStarting(std::string_view text, std::initializer_list<std::string_view> starts);
// The last line that holds more than blanks; none when there is none.
std::optional<std::string> LastLine(std::string_view text);

}  // namespace tarnwig::cloud
