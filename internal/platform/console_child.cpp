#include "internal/platform/console_child.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwig::platform {

struct ConsoleHandOver::Saved {
  struct sigaction oldInt {
  }, oldQuit{};
  struct termios tio {};
  bool haveTio = false;
};

ConsoleHandOver::ConsoleHandOver() : saved_(std::make_unique<Saved>()) {
  saved_->haveTio = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_->tio) == 0;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &saved_->oldInt);
  ::sigaction(SIGQUIT, &ignore, &saved_->oldQuit);
}

ConsoleHandOver::~ConsoleHandOver() {
  ::sigaction(SIGINT, &saved_->oldInt, nullptr);
  ::sigaction(SIGQUIT, &saved_->oldQuit, nullptr);
}

void ConsoleHandOver::RestoreLineSettings() {
  if (!saved_->haveTio) return;
  // A child killed in raw mode may have left no echo and no line editing; TCSANOW keeps
  // whatever the user has typed ahead.
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->tio) != 0 && errno == EINTR) {}
}

void WriteConsole(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ReadConsoleLine() {
  // Byte by byte, so nothing after the line end is taken from the next reader.
  char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      (void)::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0 || c == '\n' || c == '\r') return;
  }
}

}  // namespace tarnwig::platform
