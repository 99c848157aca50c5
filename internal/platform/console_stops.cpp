#include "internal/platform/console_stops.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <thread>

namespace tarnwig::platform {
namespace {

struct sigaction gStopBefore, gContinueBefore;
bool gStopArmed = false, gContinueArmed = false;

// The held settings (gHeldFd >= 0), and how many handlers are using them right now: they
// are written only while nothing is held and no handler reads them.
std::atomic<int> gHeldFd{-1};
termios gTheirs, gOurs;
std::atomic<int> gUsingHeld{0};

std::atomic<std::uint64_t> gContinues{0};
std::atomic<int> gWatchers[4] = {-1, -1, -1, -1};
std::atomic<int> gNotifying{0};

constexpr int kTaken = 1, kAsked = 2;
std::atomic<int> gTaker{0};

void waitUntilZero(const std::atomic<int>& n) {
  while (n.load() != 0) std::this_thread::yield();
}

// Settings set from the background would be another job's, and the call would stop us.
bool inBackground(int fd) {
  const pid_t fg = ::tcgetpgrp(fd);
  return fg > 0 && fg != ::getpgrp();
}

void applyHeld(bool ours) {
  gUsingHeld.fetch_add(1);
  if (const int fd = gHeldFd.load(); fd >= 0 && !inBackground(fd)) {
    (void)::tcsetattr(fd, TCSANOW, ours ? &gOurs : &gTheirs);
  }
  gUsingHeld.fetch_sub(1);
}

// The user's settings back, then the stop Ctrl-Z asks for by its default action; returns
// once the process goes on, with ours back.
void stopNow() {
  const int saved = errno;
  applyHeld(/*ours=*/false);
  StopAsByDefault(SIGTSTP);
  // Ours again, also where the stop never happened: an orphaned process group (the
  // program exec'd by a login shell) drops it, and no continue follows.
  applyHeld(/*ours=*/true);
  errno = saved;
}

void onStop(int) {
  for (int s = gTaker.load(); s & kTaken;) {
    if (gTaker.compare_exchange_weak(s, s | kAsked)) return;  // the taker stops at its next step
  }
  stopNow();
}

void onContinue(int) {
  const int saved = errno;
  applyHeld(/*ours=*/true);
  gContinues.fetch_add(1);
  gNotifying.fetch_add(1);
  for (const auto& w : gWatchers) {
    const std::uint64_t one = 1;
    if (const int fd = w.load(); fd >= 0) (void)!::write(fd, &one, sizeof one);
  }
  gNotifying.fetch_sub(1);
  errno = saved;
}

class ProcessTaker final : public StopTaker {
 public:
  void Take() override { gTaker.store(kTaken); }
  bool Asked() override { return (gTaker.load() & kAsked) != 0; }
  void StopHere() override {
    gTaker.fetch_and(~kAsked);
    stopNow();
  }
  void Leave() override {
    if (gTaker.exchange(0) & kAsked) stopNow();
  }
};

}  // namespace

void StopAsByDefault(int sig) {
  struct sigaction dfl {
  }, was{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, &was);
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // In its own handler the signal is blocked: it must stop us here, not after the return.
  ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
  ::raise(sig);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(sig, &was, nullptr);
}

void ArmConsoleStops() {
  struct sigaction stop {};
  stop.sa_handler = onStop;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  struct sigaction was {};
  // A stop ignored from the start (a shell without job control) stays ignored.
  if (::sigaction(SIGTSTP, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
    gStopArmed = ::sigaction(SIGTSTP, &stop, &gStopBefore) == 0;
  }
  struct sigaction cont {};
  cont.sa_handler = onContinue;
  cont.sa_flags = SA_RESTART;
  sigemptyset(&cont.sa_mask);
  gContinueArmed = ::sigaction(SIGCONT, &cont, &gContinueBefore) == 0;
}

void DisarmConsoleStops() {
  if (gStopArmed) ::sigaction(SIGTSTP, &gStopBefore, nullptr);
  if (gContinueArmed) ::sigaction(SIGCONT, &gContinueBefore, nullptr);
  gStopArmed = gContinueArmed = false;
}

void HoldConsoleSettings(int fd, const termios& theirs, const termios& ours) {
  gTheirs = theirs;
  gOurs = ours;
  gHeldFd.store(fd);
  (void)::tcsetattr(fd, TCSANOW, &ours);
}

void ReleaseConsoleSettings() {
  const int fd = gHeldFd.exchange(-1);
  waitUntilZero(gUsingHeld);
  if (fd >= 0) (void)::tcsetattr(fd, TCSANOW, &gTheirs);
}

std::uint64_t ContinueCount() { return gContinues.load(); }

void WatchContinues(int eventFd) {
  for (auto& w : gWatchers) {
    int free = -1;
    if (w.compare_exchange_strong(free, eventFd)) return;
  }
}

void UnwatchContinues(int eventFd) {
  for (auto& w : gWatchers) {
    int fd = eventFd;
    (void)w.compare_exchange_strong(fd, -1);
  }
  // A handler that read the fd before it went writes to it no more once this returns.
  waitUntilZero(gNotifying);
}

std::shared_ptr<StopTaker> ProcessStopTaker() {
  // Never destroyed: a pool task may take stops while the process exits.
  static auto* taker = new std::shared_ptr<StopTaker>(std::make_shared<ProcessTaker>());
  return *taker;
}

}  // namespace tarnwig::platform
