/*
 * Handles a fault that leaves the UI loop. describeFault and stackTrace turn it into text for the
 * debug log; RecoverPanic then writes the activity-log notice, flushes it, closes the debug log
 * and exits with std::_Exit, which skips destructors and atexit handlers.
 */
#include "internal/ui/common/recover.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/activitylog/activitylog.hpp"
#include "internal/ui/common/debuglog.hpp"

namespace tarnwig::ui {

std::string describeFault(std::exception_ptr fault) {
  try {
    // The fault is rethrown so that catch clauses can tell a standard exception from anything
    // else.
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

std::string stackTrace() {
  void* frames[64];
  // At most 64 frames; if backtrace_symbols returns null, each frame is written as "?".
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}

void RecoverPanic(std::exception_ptr fault) {
  if (!fault) return;
  if (tuiDebugEnabled()) {
    LogTUI("PANIC RECOVERED: %s", describeFault(fault));
    LogTUI("Stack Trace:\n%s", stackTrace());
  }
  activitylog::Logf("Application crashed. Check the config log file for details.");
  activitylog::Flush();
  CloseTUILog();
  std::_Exit(1);
}

}  // namespace tarnwig::ui
