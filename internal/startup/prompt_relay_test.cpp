#include "internal/startup/prompt_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/console_stops.hpp"

namespace tarnwig::startup {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

TEST(FormatToolOutputTest, LinesGetTheToolsNameAndAnOpenLastLineAsks) {
  struct Case {
    const char* output;
    const char* text;
    bool asks;
  } cases[] = {
      {"Enter MFA code: ", "  aws: Enter MFA code: ", true},
      {"\r\nWarning: old key\r\nCode: ", "  aws: Warning: old key\n  aws: Code: ", true},
      {"Signed in.\r\n", "  aws: Signed in.\n", false},
      {"\r\n", "", false},  // the line end after a blind answer
      {"  \r\n \r\n", "", false},
      {"\033[1mProceed?\033[0m [y/N] ", "  aws: Proceed? [y/N] ", true},
      {"\033]0;t\007Open inv\u202efdp.exe? ", "  aws: Open invfdp.exe? ", true},
      {"50%\r60%\r\n", "  aws: 60%\n", false},  // what the terminal would show
      {"", "", false},
  };
  for (const auto& c : cases) {
    const RelayedText r = FormatToolOutput("aws", c.output);
    EXPECT_EQ(r.text, c.text) << c.output;
    EXPECT_EQ(r.asks, c.asks) << c.output;
  }
}

struct Pty {
  UniqueFd master, slave;
};
Pty OpenPty() {
  int m = -1, s = -1;
  EXPECT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  return {UniqueFd(m), UniqueFd(s)};
}

void Write(int fd, std::string_view text) { ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())); }

// One line as the tool (or the test, on the user's side) reads it from a terminal slave.
std::string ReadLine(int slave) {
  pollfd p{slave, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return "<nothing>";
  char buf[256];
  const ssize_t n = ::read(slave, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "<end>";
}

// Waits until what the terminal's master side shows (its echo) holds text.
bool MasterShows(int master, std::string_view text) {
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen.find(text) != std::string::npos;
}

// A tool's terminal as a blind question leaves it.
bool EchoOff(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool Echoes(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO);
}

// The console as the relay writes it, with marks where it paused and resumed.
class Screen {
 public:
  void Write(std::string_view text) {
    std::lock_guard l(mu_);
    text_.append(text);
    cv_.notify_all();
  }
  bool WaitFor(std::string_view text) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 5s, [&] { return text_.find(text) != std::string::npos; });
  }
  std::string All() {
    std::lock_guard l(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

struct RelayFixture {
  Pty user = OpenPty();  // the user's terminal: the relay reads its slave, the test types on its master
  Screen screen;
  PromptRelay relay{RelayOptions{.input = user.slave.get(),
                                 .write = [this](std::string_view t) { screen.Write(t); },
                                 .quiet = 10ms,
                                 .pool = platform::NewTaskPool()}};
  platform::RunTerminal Terminal(const char* tool, Pty& pty) {
    return {.tool = tool, .master = pty.master.get(), .slave = pty.slave.get(), .limit = 4s};
  }
};

TEST(PromptRelayTest, TwoToolsAskingAtOnceAreAskedOneAtATimeAndEachGetsItsAnswer) {
  RelayFixture f;
  Pty aws = OpenPty(), hcloud = OpenPty();
  f.relay.Attach([&] { f.screen.Write("[pause]"); }, [&] { f.screen.Write("[resume]"); });
  f.relay.Began(1, f.Terminal("aws", aws));
  f.relay.Began(2, f.Terminal("hcloud", hcloud));
  Write(aws.slave.get(), "Code for aws: ");
  Write(hcloud.slave.get(), "Code for hcloud: ");

  ASSERT_TRUE(f.screen.WaitFor("  aws: Code for aws: "));
  EXPECT_EQ(f.screen.All().find("hcloud"), std::string::npos) << "asked at the same time";
  Write(f.user.master.get(), "111\n");
  EXPECT_EQ(ReadLine(aws.slave.get()), "111\n");

  ASSERT_TRUE(f.screen.WaitFor("  hcloud: Code for hcloud: "));
  Write(f.user.master.get(), "222\n");
  EXPECT_EQ(ReadLine(hcloud.slave.get()), "222\n");

  f.relay.Ended(1, false);
  f.relay.Ended(2, false);
  f.relay.Detach();
  // Neither terminal's echo of its answer is shown again; the spinner held still throughout.
  EXPECT_EQ(f.screen.All(), "[pause]  aws: Code for aws:   hcloud: Code for hcloud: [resume]");
}

// Cut off while it asks: the user is told, what was typed for it goes, the terminal's echo
// is as it was before the question (blind while a blind question was asked).
TEST(PromptRelayTest, ARunCutOffWhileItAsksIsToldItsTypingDroppedAndTheTerminalPutBack) {
  for (bool blind : {false, true}) {
    SCOPED_TRACE(blind ? "blind question" : "plain question");
    RelayFixture f;
    Pty tool = OpenPty();
    if (blind) {
      ASSERT_TRUE(EchoOff(tool.slave.get()));
    }
    f.relay.Began(7, f.Terminal("hcloud", tool));
    Write(tool.slave.get(), "Password: ");
    ASSERT_TRUE(f.screen.WaitFor("  hcloud: Password: "));
    EXPECT_EQ(Echoes(f.user.slave.get()), !blind);

    Write(f.user.master.get(), "99");
    // Only an echo shows the keys have reached the terminal's line; a blind one has none.
    if (!blind) {
      ASSERT_TRUE(MasterShows(f.user.master.get(), "99"));
    }
    f.relay.Ended(7, true);

    EXPECT_EQ(f.screen.All(), "  hcloud: Password: \n" + CutOffNote("hcloud", 4s));
    EXPECT_NE(CutOffNote("hcloud", 4s).find("cut off at its time limit (4 s)"), std::string::npos);
    EXPECT_TRUE(Echoes(f.user.slave.get()));
    if (!blind) {
      Write(f.user.master.get(), "7\n");
      EXPECT_EQ(ReadLine(f.user.slave.get()), "7\n");
    }
  }
}

volatile sig_atomic_t gHangUps = 0;

// A signal that ends the program while a blind question is asked finds the echo back on,
// and then does what it did before (here: the test's own handler instead of the end).
TEST(PromptRelayTest, ASignalDuringABlindQuestionPutsTheEchoBackAndGoesOnAsBefore) {
  gHangUps = 0;
  struct sigaction counting {
  }, before{};
  counting.sa_handler = [](int) { gHangUps = gHangUps + 1; };
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &counting, &before), 0);
  {
    RelayFixture f;
    Pty tool = OpenPty();
    ASSERT_TRUE(EchoOff(tool.slave.get()));
    f.relay.Began(3, f.Terminal("gcloud", tool));
    Write(tool.slave.get(), "Passphrase: ");
    ASSERT_TRUE(f.screen.WaitFor("  gcloud: Passphrase: "));
    ASSERT_FALSE(Echoes(f.user.slave.get()));
    ::raise(SIGHUP);
    EXPECT_TRUE(Echoes(f.user.slave.get()));
    EXPECT_EQ(gHangUps, 1);
    f.relay.Ended(3, false);
  }
  ::raise(SIGHUP);
  EXPECT_EQ(gHangUps, 2) << "the handler from before is back";
  ::sigaction(SIGHUP, &before, nullptr);
}

// Stopped at a question (Ctrl-Z) and gone on after the shell turned the echo on: a blind
// question takes the echo again, the question shows again, and the answer reaches the tool.
TEST(PromptRelayTest, GoneOnAfterAStopTheQuestionShowsAgainAndABlindOneIsBlindAgain) {
  for (bool blind : {false, true}) {
    SCOPED_TRACE(blind ? "blind question" : "plain question");
    platform::ArmConsoleStops();
    {
      RelayFixture f;
      Pty tool = OpenPty();
      if (blind) {
        ASSERT_TRUE(EchoOff(tool.slave.get()));
      }
      f.relay.Began(5, f.Terminal("vultr-cli", tool));
      Write(tool.slave.get(), "Note\r\nCode: ");
      ASSERT_TRUE(f.screen.WaitFor("  vultr-cli: Code: "));
      ASSERT_EQ(Echoes(f.user.slave.get()), !blind);

      // As a stop leaves it: the shell's echo on (the stop itself is the handler's, tested
      // with it); then the process goes on.
      termios shell{};
      ASSERT_EQ(::tcgetattr(f.user.slave.get(), &shell), 0);
      shell.c_lflag |= ECHO;
      ASSERT_EQ(::tcsetattr(f.user.slave.get(), TCSANOW, &shell), 0);
      ::raise(SIGCONT);
      ASSERT_TRUE(f.screen.WaitFor("\r\033[K  vultr-cli: Code: "));
      EXPECT_EQ(f.screen.All(), "  vultr-cli: Note\n  vultr-cli: Code: \r\033[K  vultr-cli: Code: ");
      EXPECT_EQ(Echoes(f.user.slave.get()), !blind);

      Write(f.user.master.get(), "42\n");
      EXPECT_EQ(ReadLine(tool.slave.get()), "42\n");
      f.relay.Ended(5, false);
      EXPECT_TRUE(Echoes(f.user.slave.get()));
    }
    platform::DisarmConsoleStops();
  }
}

TEST(PromptRelayTest, AQuestionCutOffBeforeItsTurnIsToldAfterTheOneBeingAsked) {
  RelayFixture f;
  Pty aws = OpenPty(), hcloud = OpenPty();
  f.relay.Began(1, f.Terminal("aws", aws));
  f.relay.Began(2, f.Terminal("hcloud", hcloud));
  Write(aws.slave.get(), "Code: ");
  ASSERT_TRUE(f.screen.WaitFor("  aws: Code: "));
  Write(hcloud.slave.get(), "Token: ");
  // Returns at once although aws is still being asked.
  f.relay.Ended(2, true);
  EXPECT_EQ(f.screen.All(), "  aws: Code: ");

  Write(f.user.master.get(), "1\n");
  EXPECT_EQ(ReadLine(aws.slave.get()), "1\n");
  ASSERT_TRUE(f.screen.WaitFor("dropped"));
  f.relay.Ended(1, false);
  EXPECT_EQ(f.screen.All(), "  aws: Code:   hcloud: Token: \n" + CutOffNote("hcloud", 4s));
}

}  // namespace
}  // namespace tarnwig::startup
