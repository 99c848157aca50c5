// Tool output as it goes into a log line. A failing tool may print megabytes, and a refresh
// that fails every minute would log them every minute; the log keeps the head of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwig::cloud {

inline constexpr std::size_t kLoggedOutputLimit = 4096;

// text when at most limit bytes; else its first limit bytes (cut back to a character
// boundary) and "... (N more bytes)".
std::string CutForLog(std::string_view text, std::size_t limit = kLoggedOutputLimit);

}  // namespace tarnwig::cloud
