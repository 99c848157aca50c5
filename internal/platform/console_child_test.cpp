/*
 * Tests ReadConsoleLine with a pipe put in place of stdin, and checks that ConsoleHandOver sets
 * SIGINT and SIGQUIT to ignored and then restores the handlers that were there before.
 */
#include "internal/platform/console_child.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

// Puts a pipe holding `input` in place of stdin for the test's duration.
class StdinFromPipe {
 public:
  // The whole input is written before any read and the write end is closed, so readers see end of
  // input right after the data.
  explicit StdinFromPipe(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    ::close(fds[1]);
    // A duplicate of the real stdin is kept so the destructor can put it back.
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~StdinFromPipe() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // Reads to end of input, showing exactly what ReadConsoleLine left behind.
  std::string Rest() {
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }

 private:
  int saved_ = -1;
};

TEST(ReadConsoleLine, TakesOneLineAndNothingAfterIt) {
  StdinFromPipe in("typed ahead\nnext reader\n");
  ReadConsoleLine();
  EXPECT_EQ(in.Rest(), "next reader\n");
}

TEST(ReadConsoleLine, ReturnsAtEndOfInput) {
  StdinFromPipe in("no line end");
  ReadConsoleLine();
  EXPECT_EQ(in.Rest(), "");
}

void (*handlerOf(int sig))(int) {
  struct sigaction cur {};
  ::sigaction(sig, nullptr, &cur);
  return cur.sa_handler;
}

void noop(int) {}

// A custom handler is installed first, so the test can tell that the destructor restores the
// previous disposition rather than the default.
TEST(ConsoleHandOver, IgnoresInterruptKeysUntilDestroyed) {
  struct sigaction mine {
  }, oldInt{}, oldQuit{};
  mine.sa_handler = noop;
  ::sigaction(SIGINT, &mine, &oldInt);
  ::sigaction(SIGQUIT, &mine, &oldQuit);
  {
    ConsoleHandOver handOver;
    EXPECT_EQ(handlerOf(SIGINT), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGQUIT), SIG_IGN);
    handOver.RestoreLineSettings();  // the settings saved a moment ago, or none without a terminal
  }
  EXPECT_EQ(handlerOf(SIGINT), &noop);
  EXPECT_EQ(handlerOf(SIGQUIT), &noop);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
}

}  // namespace
}  // namespace tarnwig::platform
