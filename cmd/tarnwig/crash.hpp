// Crash handling and the process's ways out. Arm once, first thing in main, on the main thread.
// Every exit here first waits until the activity log has written what was queued.
#pragma once

#include <string>
#include <string_view>

#include "internal/activitylog/activitylog.hpp"

namespace tarnwig::entry {

// An uncaught exception (any thread), or a fatal signal on the arming thread, writes
// "PANIC: <what>\n<stack trace>" to the activity log and ends the process with status 1.
void ArmCrashHandler();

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
