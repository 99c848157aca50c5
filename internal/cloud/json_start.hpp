// Where the JSON of a tool's answer starts: the tools may print a warning or a notice
// before it (a config-file complaint, "WARNING: [preview] ...", an update notice), with or
// without a line end. Pure functions of the text.
#pragma once

#include <string_view>
#include <vector>

namespace tarnwig::cloud {

// The places the answer may start, best first (at most 16): the text itself when it opens
// with JSON; else each `opener` that begins a later line, then each one on the first line
// (a warning without a line end); else the first `opener` anywhere. Empty when there is none.
std::vector<std::string_view> JSONStarts(std::string_view text, char opener);

// The best of JSONStarts; the text as it is when there is none.
std::string_view FromJSONStart(std::string_view text, char opener);

}  // namespace tarnwig::cloud
