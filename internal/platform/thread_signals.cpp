/*
 * Blocks SIGTSTP, SIGCONT and SIGWINCH on the calling thread for the guard's life; the destructor
 * sets back the mask saved in before_.
 */
#include "internal/platform/thread_signals.hpp"

#include <initializer_list>

namespace tarnwig::platform {

TerminalSignalsHeld::TerminalSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

TerminalSignalsHeld::~TerminalSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace tarnwig::platform
