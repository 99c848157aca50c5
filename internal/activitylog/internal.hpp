// Seams of the activity log for its own tests and the standard logger; not for other packages.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tarnwig::activitylog::internal {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Replaces the wall clock used for file names and time stamps; an empty clock restores it.
void SetClockForTest(Clock clock);
std::chrono::system_clock::time_point Now();

// Local time as strftime renders it with the format.
std::string FormatLocal(std::chrono::system_clock::time_point t, const char* format);

// The debug switch as the environment says it right now.
bool DebugSwitchFromEnv();

}  // namespace tarnwig::activitylog::internal
