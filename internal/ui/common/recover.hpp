// RecoverPanic: the crash handler of the UI loop. The widget layer has already given the
// terminal back when a fault leaves the loop; this records it and ends the process.
#pragma once

#include <exception>
#include <string>

namespace tarnwig::ui {

// With no fault, returns. Otherwise writes the fault and a stack trace to the UI debug log
// (when on), "Application crashed. ..." to the activity log, flushes it and exits with 1.
void RecoverPanic(std::exception_ptr fault);

// The text of a fault: what() of a standard exception, else a fixed description.
std::string describeFault(std::exception_ptr fault);
// The calling thread's stack, one frame per line.
std::string stackTrace();

}  // namespace tarnwig::ui
