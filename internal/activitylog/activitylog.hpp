// The activity log: one plain-text journal file per local day under <config>/logs.
// Callers never wait for the disk: entries are queued (at most 256) and one background
// writer appends them, each on a line of its own even after a cut one. Every function
// here may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "internal/platform/error.hpp"
#include "internal/platform/format.hpp"

namespace tarnwig::activitylog {

// The one formatter (see platform/format.hpp): formats are checked when the program is built.
using platform::FormatString;
using platform::Sprintf;

// Queues text as one time-stamped entry (trailing line feeds removed, split at line feeds).
// Outside text must go through "%s", never as the format.
void LogText(std::string text);

template <class... Args>
void Logf(FormatString<Args...> format, const Args&... args) {
  LogText(Sprintf(format, args...));
}

// line with its control characters written as "\xNN" (tab and carriage return kept), as
// every line reaches the file: showing a log must not drive the terminal. The C1 and the
// bidirectional controls and bytes of invalid UTF-8 are written byte by byte the same way.
std::string EscapeControls(std::string_view line);

// True when TARNWIG_DEBUG_LOG, else TARNWIG_DEBUG, is exactly "1"; decided once.
bool DebugEnabled();

template <class... Args>
void Debugf(FormatString<Args...> format, const Args&... args) {
  if (DebugEnabled()) LogText(Sprintf(format, args...));
}

// <config>/logs (not created), or "(unknown)".
std::string GetLogDir();
// Today's activity-log file; creates the logs folder (0700), ignoring failure.
[[nodiscard]] Result<std::string> CurrentLogPath();
// CurrentLogPath, or "(unknown)".
std::string GetLogPath();
// The activity-log file of t's local date, as GetLogPath; a reader that keeps its own
// clock asks it again to follow the journal past midnight.
std::string LogPathAt(std::chrono::system_clock::time_point t);
// Whether today's file can be opened for appending (creating it; anything but a regular
// file fails at once): entries that cannot be written are dropped silently, so the entry
// point asks once before the UI starts.
[[nodiscard]] Status CheckWritable();

// Sink for the standard logger: lines are queued as one entry without time stamp.
class LogWriter {
 public:
  std::size_t Write(std::string_view bytes);
};

// The process-wide diagnostic logger: "YYYY/MM/DD HH:MM:SS " prefix, then the text.
void StdLogText(std::string_view text);
template <class... Args>
void StdLogf(FormatString<Args...> format, const Args&... args) {
  StdLogText(Sprintf(format, args...));
}
// Standard logger to the console's stdout and the journal together.
void MirrorStandardLoggerToConsole();
// Standard logger to the journal alone (before the terminal UI starts).
void RedirectStandardLogger();

struct RotateResult {
  bool gzipFound = false;
  std::string note;
};
// Compresses earlier days' logs and keeps the newest 30; never fails.
RotateResult RotateLogs();
// Writes path + ".gz" (0600, level 9) and removes the source.
[[nodiscard]] Status CompressFileInProcess(const std::string& path);

// Waits until every entry queued before this call is written. Safe on every exit path.
void Flush();

}  // namespace tarnwig::activitylog
