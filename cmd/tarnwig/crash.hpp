// Crash handling and the process's ways out. Arm once, first thing in main, on the main thread.
// Every exit here first waits until the activity log has written what was queued; the
// signal paths cannot wait for anything and write what they have to say themselves.
#pragma once

#include <string>
#include <string_view>

#include "internal/activitylog/activitylog.hpp"

namespace tarnwig::entry {

// An uncaught exception (any thread), or a fatal signal on the arming thread, writes
// "PANIC: <what>\n<stack trace>" to the activity log and ends the process with status 1.
// The signal path does only what is safe in a signal handler: it writes the notice
// straight into the day's activity-log file, ends every tool run with its group, puts the
// console back, then ends the process. A fatal signal on any other thread ends every tool
// run and puts the console back too, then ends the process by the signal's default action.
// Of two signals at once on two threads (the same or not), one handler does this and the
// other waits for the end it brings.
void ArmCrashHandler();

// SIGHUP, SIGTERM and SIGINT end every tool run with its group (as the quit does) and put
// the console back; then the signal ends the process by its default action. One that is
// ignored when this is armed stays ignored.
void ArmEndingSignals();

// The calling thread's stack, one frame per line.
std::string StackTrace();

// Flushes the activity log and the console streams, then ends the process with the status.
[[noreturn]] void Exit(int status);

// The standard logger's fatal: the message through the standard logger, then Exit(1).
[[noreturn]] void FatalText(std::string_view text);
template <class... Args>
[[noreturn]] void Fatalf(activitylog::FormatString<Args...> format, const Args&... args) {
  FatalText(activitylog::Sprintf(format, args...));
}

}  // namespace tarnwig::entry
