#include "internal/platform/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "internal/platform/console_stops.hpp"

namespace tarnwig::platform {
namespace {

termios gSaved;
volatile sig_atomic_t gRestoreArmed = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOld[std::size(kSignals)];

// Restores the echo, then hands the signal to the handler that was there before (the
// program's own, which ends what it started), or to its default action.
void RestoreAndRedeliver(int sig) {
  if (gRestoreArmed) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSaved);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &gOld[i], nullptr);
  }
  ::raise(sig);
}

std::string ReadRaw() {
  std::string line;
  char c;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// What the ending handlers put back; set once before they are armed.
termios gKept;
bool gKeptSettings = false;
bool gOutIsTerminal = false;

}  // namespace

std::string ReadSecretLine() {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &gSaved) != 0) return ReadRaw();

  struct sigaction handler {};
  handler.sa_handler = RestoreAndRedeliver;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &handler, &gOld[i]);
  gRestoreArmed = 1;

  termios quiet = gSaved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  // Held, so that a stop (Ctrl-Z) gives the echo back and going on takes it again.
  HoldConsoleSettings(STDIN_FILENO, gSaved, quiet);
  std::string line = ReadRaw();
  ReleaseConsoleSettings();
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSaved);

  gRestoreArmed = 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &gOld[i], nullptr);
  return line;
}

void KeepConsoleForSignals() {
  gOutIsTerminal = ::isatty(STDOUT_FILENO);
  gKeptSettings = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &gKept) == 0;
}

void RestoreConsoleFromSignal() {
  const int saved = errno;
  // A line cut short may have left a colour on, and the UI the paste marking.
  static constexpr char kPlain[] = "\033[0m\033[?2004l";
  if (gOutIsTerminal) (void)!::write(STDOUT_FILENO, kPlain, sizeof kPlain - 1);
  // From the background the settings would be another job's (and the call would stop us).
  if (gKeptSettings && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) ::tcsetattr(STDIN_FILENO, TCSANOW, &gKept);
  errno = saved;
}

}  // namespace tarnwig::platform
