#include "internal/platform/console_stops.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {
namespace {

// A child process of its own group (so that a stop is not dropped as one of an orphaned
// group's; with orphaned, of a session of its own, where it is), talking with the test
// over two pipes; it ends with what body returns.
class Child {
 public:
  template <class Body>
  explicit Child(Body body, bool orphaned = false) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (orphaned) {
        ::setsid();
      } else {
        ::setpgid(0, 0);
      }
      ::close(up[0]);
      ::close(down[1]);
      up_ = up[1];
      down_ = down[0];
      ::_exit(body(*this));
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(up_);
    ::close(down_);
  }
  // In the child: tell the test c; wait for the test's go.
  void Tell(char c) { (void)!::write(up_, &c, 1); }
  void AwaitGo() {
    char c;
    (void)!::read(down_, &c, 1);
  }
  // In the test.
  char Heard() {
    pollfd p{up_, POLLIN, 0};
    char c = '?';
    if (::poll(&p, 1, 5000) != 1 || ::read(up_, &c, 1) != 1) return '?';
    return c;
  }
  void Go() { (void)!::write(down_, "g", 1); }
  // Whether it is stopped now (waits up to 5 s for it when wait).
  bool Stopped(bool wait) {
    for (int i = 0; i < (wait ? 500 : 1); ++i) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WUNTRACED | WNOHANG);
      if (got == pid_ && WIFSTOPPED(status)) return WSTOPSIG(status) == SIGTSTP;
      if (got == pid_) reaped_ = true;
      if (got != 0) return false;
      if (wait) ::usleep(10000);
    }
    return false;
  }
  void Continue() { ::kill(pid_, SIGCONT); }
  int ExitCode() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
  bool reaped_ = false;
};

bool Echoes(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO);
}

void SetEcho(int fd, bool on) {
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  if (on) {
    t.c_lflag |= ECHO;
  } else {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
}

// A blind question's settings: a stop gives the user their echo back, going on takes it
// again (after a shell turned it on meanwhile) and tells the watchers; the release ends it.
TEST(ConsoleStopsTest, AStopGivesTheUsersSettingsBackAndGoingOnPutsTheProgramsBack) {
  int m = -1, s = -1;
  ASSERT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  UniqueFd master(m), slave(s);
  SetEcho(s, true);
  Child child([s](Child& me) {
    ArmConsoleStops();
    UniqueFd watch(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    WatchContinues(watch.get());
    termios theirs{};
    if (::tcgetattr(s, &theirs) != 0) return 2;
    termios ours = theirs;
    ours.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    HoldConsoleSettings(s, theirs, ours);
    me.Tell('h');
    ::raise(SIGTSTP);
    std::uint64_t told = 0;
    const bool watched = ::read(watch.get(), &told, sizeof told) == sizeof told && told == 1;
    me.Tell(ContinueCount() == 1 && watched ? 'c' : 'x');
    me.AwaitGo();
    ReleaseConsoleSettings();
    UnwatchContinues(watch.get());
    return 0;
  });
  ASSERT_EQ(child.Heard(), 'h');
  ASSERT_TRUE(child.Stopped(/*wait=*/true));
  EXPECT_TRUE(Echoes(s)) << "stopped with the echo off";
  SetEcho(s, true);  // as the shell does
  child.Continue();
  EXPECT_EQ(child.Heard(), 'c') << "the continue was not counted or not told";
  EXPECT_FALSE(Echoes(s)) << "going on left the echo on";
  child.Go();
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_TRUE(Echoes(s));
}

// An orphaned process group drops the stop: the program's settings stay.
TEST(ConsoleStopsTest, WhereTheStopIsDroppedTheProgramsSettingsStay) {
  int m = -1, s = -1;
  ASSERT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  UniqueFd master(m), slave(s);
  SetEcho(s, true);
  Child child(
      [s](Child& me) {
        ArmConsoleStops();
        termios theirs{};
        if (::tcgetattr(s, &theirs) != 0) return 2;
        termios ours = theirs;
        ours.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        HoldConsoleSettings(s, theirs, ours);
        ::raise(SIGTSTP);
        me.Tell(Echoes(s) ? 'e' : 'q');
        ReleaseConsoleSettings();
        return 0;
      },
      /*orphaned=*/true);
  EXPECT_EQ(child.Heard(), 'q') << "the echo came back for a stop that never was";
  EXPECT_EQ(child.ExitCode(), 0);
}

// While stops are taken, Ctrl-Z waits for the taker's next step, and one asked just before
// the taker leaves happens as it leaves.
TEST(ConsoleStopsTest, WhileTakenAStopWaitsForTheTaker) {
  Child child([](Child& me) {
    ArmConsoleStops();
    const auto taker = ProcessStopTaker();
    taker->Take();
    ::raise(SIGTSTP);
    me.Tell(taker->Asked() ? 'a' : 'x');
    me.AwaitGo();
    taker->StopHere();
    me.Tell(taker->Asked() ? 'x' : 'n');
    me.AwaitGo();
    ::raise(SIGTSTP);
    taker->Leave();
    me.Tell('l');
    return 0;
  });
  ASSERT_EQ(child.Heard(), 'a');
  EXPECT_FALSE(child.Stopped(/*wait=*/false)) << "stopped before the taker's step";
  child.Go();
  ASSERT_TRUE(child.Stopped(/*wait=*/true));
  child.Continue();
  EXPECT_EQ(child.Heard(), 'n');
  child.Go();
  ASSERT_TRUE(child.Stopped(/*wait=*/true)) << "the stop asked before the leave was lost";
  child.Continue();
  EXPECT_EQ(child.Heard(), 'l');
  EXPECT_EQ(child.ExitCode(), 0);
}

}  // namespace
}  // namespace tarnwig::platform
