#include "internal/platform/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwig::platform {
namespace {

termios gSaved;
volatile sig_atomic_t gRestoreArmed = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Restores the terminal, then lets the signal do what it would have done.
void RestoreAndRedeliver(int sig) {
  if (gRestoreArmed) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSaved);
  ::signal(sig, SIG_DFL);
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

}  // namespace

std::string ReadSecretLine() {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &gSaved) != 0) return ReadRaw();

  struct sigaction handler {
  }, old[std::size(kSignals)];
  handler.sa_handler = RestoreAndRedeliver;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &handler, &old[i]);
  gRestoreArmed = 1;

  termios quiet = gSaved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line = ReadRaw();
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSaved);

  gRestoreArmed = 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old[i], nullptr);
  return line;
}

}  // namespace tarnwig::platform
