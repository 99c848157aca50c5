// The UI debug log: an optional trace file <logs>/<date>-tui-debug.log, written only when
// TARNWIG_DEBUG_LOG (else TARNWIG_DEBUG) is exactly "1". Each line is forced to disk so a
// fault loses nothing. Every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.hpp"
#include "internal/platform/format.hpp"

namespace tarnwig::ui {

// True when the debug switch is on; decided once per process.
bool tuiDebugEnabled();

// Opens the file when the switch is on (folder 0755, file 0644) and writes the first line.
[[nodiscard]] Status InitTUILog();
// Writes one "[HH:MM:SS.mmm] text" line when the file is open; never fails.
void LogTUIText(std::string_view text);
// Closes the file; later lines are dropped.
void CloseTUILog();

// Formats only when the switch is on.
template <class... Args>
void LogTUI(platform::FormatString<Args...> format, const Args&... args) {
  if (!tuiDebugEnabled()) return;
  LogTUIText(platform::Sprintf(format, args...));
}

// The line as written, without the line end, for a time given as local clock parts.
std::string formatTUILine(int hour, int minute, int second, int millis, std::string_view text);

// Test hook: opens the log at an explicit path, whatever the switch says.
[[nodiscard]] Status openTUILogAt(const std::string& path);
// Test hook: the switch as tuiDebugEnabled reports it from now on.
void setTUIDebugForTest(bool on);

}  // namespace tarnwig::ui
