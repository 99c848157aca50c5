// Ctrl-Z and fg in the line-mode console phase, before the terminal UI (which has its own).
// A stop first gives the user's terminal back the settings it had before the program
// changed them (the echo, for a blind question); going on puts the program's settings back
// and tells the watchers, which show again what they had on the screen. The handlers only
// set terminal settings, write to eventfds and raise; the rest is done on the watchers'
// threads. Everything here may be called from any thread unless it says otherwise.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>

namespace tarnwig::platform {

// SIGTSTP and SIGCONT are handled from now on; a SIGTSTP ignored since the start stays
// ignored. Main thread, console phase.
void ArmConsoleStops();
// Both back to what they were before ArmConsoleStops. Main thread, before the terminal UI.
void DisarmConsoleStops();

// The console `fd` gets the settings `ours` instead of the user's `theirs` until
// ReleaseConsoleSettings, which puts theirs back; a stop meanwhile gives theirs back and
// going on puts ours back. REQUIRES: nothing held.
void HoldConsoleSettings(int fd, const termios& theirs, const termios& ours);
// Returns once no handler uses the settings any more.
void ReleaseConsoleSettings();

// Async-signal-safe: stops the process as `sig`'s default action would (from its own
// handler too) and returns once it goes on, at once where the stop is discarded; the
// handler that was there is put back.
void StopAsByDefault(int sig);

// How many times the process went on after a stop so far.
std::uint64_t ContinueCount();
// Adds 1 to the eventfd after every continue, until UnwatchContinues has returned; up to
// four are watched at once.
void WatchContinues(int eventFd);
void UnwatchContinues(int eventFd);

// One writer that must take what it drew off the console before the process stops (the
// spinner's block). While it has taken stops, a Ctrl-Z only asks; the taker sees Asked() at
// its next step, tidies, and stops the process itself with StopHere(). One at a time.
class StopTaker {
 public:
  virtual ~StopTaker() = default;
  virtual void Take() = 0;
  virtual bool Asked() = 0;
  // Stops the process as Ctrl-Z would have; returns once it goes on.
  virtual void StopHere() = 0;
  // Stops are no longer taken; one asked meanwhile happens now.
  virtual void Leave() = 0;
};
// The process's own.
std::shared_ptr<StopTaker> ProcessStopTaker();

}  // namespace tarnwig::platform
