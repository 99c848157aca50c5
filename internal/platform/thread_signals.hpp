// The job-control and resize signals (SIGTSTP, SIGCONT, SIGWINCH) are taken by the thread
// that runs the console, never by a background one: their handlers then cannot race with
// the console's own set-up and teardown, which blocks them while it works.
#pragma once

#include <signal.h>

namespace tarnwig::platform {

// While one lives, the calling thread blocks those signals, and so does every thread it
// starts meanwhile, for that thread's whole life; the caller's mask comes back at the end.
// Every thread the program makes is started under one.
class TerminalSignalsHeld {
 public:
  TerminalSignalsHeld();
  ~TerminalSignalsHeld();
  TerminalSignalsHeld(const TerminalSignalsHeld&) = delete;
  TerminalSignalsHeld& operator=(const TerminalSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace tarnwig::platform
