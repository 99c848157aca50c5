#include "cmd/tarnwig/crash.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::entry {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child runs SetUp again: it must find the parent's folder.
    if (const char* inherited = std::getenv("TARNWIG_CRASH_TEST_ROOT")) {
      root_ = inherited;
    } else {
      root_ = fs::temp_directory_path() / ("tarnwig-crash-" + std::to_string(::getpid()));
      fs::remove_all(root_);
      fs::create_directories(root_);
      ::setenv("TARNWIG_CRASH_TEST_ROOT", root_.c_str(), 1);
      owner_ = true;
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("APPDATA", root_.c_str(), 1);
  }
  void TearDown() override {
    if (!owner_) return;
    ::unsetenv("TARNWIG_CRASH_TEST_ROOT");
    fs::remove_all(root_);
  }

  // Everything the dead child left in its activity log.
  std::string journal() const {
    std::string all;
    fs::path logs = root_ / "murvane" / "tarnwig" / "logs";
    if (!fs::exists(logs)) return all;
    for (const auto& e : fs::directory_iterator(logs)) {
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }
  fs::path root_;
  bool owner_ = false;
};

[[noreturn]] void fault() { throw std::runtime_error("boom in main"); }

void throwUncaught() noexcept {
  ArmCrashHandler();
  activitylog::Logf("before the fault");
  // Out of a noexcept function nothing can catch it (gtest would catch it in the test body).
  fault();
}

TEST_F(CrashTest, UncaughtExceptionIsLoggedWithTraceAndExitsOne) {
  EXPECT_EXIT(throwUncaught(), ::testing::ExitedWithCode(1), "");
  std::string log = journal();
  EXPECT_THAT(log, HasSubstr("before the fault\n"));
  EXPECT_THAT(log, HasSubstr("] PANIC: boom in main\n"));
  EXPECT_THAT(log, HasSubstr("(main+")) << "the trace reaches main:\n" << log;
}

TEST_F(CrashTest, FatalSignalOnMainThreadIsLogged) {
  EXPECT_EXIT(
      {
        ArmCrashHandler();
        activitylog::Logf("before the fault");
        activitylog::Flush();
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "");
  std::string log = journal();
  EXPECT_THAT(log,
              ::testing::MatchesRegex("(.*\n)?\\[[0-9:]{8}\\] before the fault\n\\[[0-9:]{8}\\] PANIC: signal SIGSEGV: "
                                      "Segmentation fault\n(\\[[0-9:]{8}\\] [^\n]+\n)+"))
      << log;
  EXPECT_THAT(log, HasSubstr("(main+")) << "the trace reaches main";
}

// The pids a tool run of the dying process wrote, once it has written all of them.
std::vector<pid_t> pidsIn(const fs::path& file, size_t count) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  if (pids.size() < count) pids.clear();
  return pids;
}

// Whether the process is gone or only waits to be reaped by someone else.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// The death test's own pipe must not reach the tools: one left running would hold the
// parent waiting until it ends by itself.
void keepDescriptorsFromTools() {
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    if (fd > 2) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// The user's terminal for the dying children: a pseudo-terminal the test keeps, whose path
// the children inherit. A child makes it its controlling terminal and standard input.
std::string userTerminal(int& master) {
  if (const char* inherited = std::getenv("TARNWIG_CRASH_TEST_TTY")) return inherited;
  int m = -1, s = -1;
  if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) return {};
  (void)::fcntl(m, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(s, F_SETFD, FD_CLOEXEC);
  master = m;
  const std::string path = ::ptsname(m);
  ::setenv("TARNWIG_CRASH_TEST_TTY", path.c_str(), 1);
  return path;
}

void setEcho(int fd, bool on) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  if (on) {
    t.c_lflag |= ECHO;
  } else {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  (void)::tcsetattr(fd, TCSANOW, &t);
}

// In the dying child: the terminal as its own, echoing, as the user's is at the start.
void takeTerminal(const std::string& path) {
  (void)::setsid();
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return;
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  setEcho(STDIN_FILENO, true);
}

// Recurses until the thread's stack is gone.
volatile int bottom = -1;
int deeper(int n) {
  if (n == bottom) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  return deeper(n + 1) + frame[0];
}

// A fault on the main thread, on a pool thread (a task overflowing its stack too), on two
// at once or one while another's handler works (the same signal or not), and the ending
// signals, in both phases of the run (tools on the program's terminal and group at the
// start-up, in sessions of their own later): the tools end with the program, one deaf to
// every signal it may ignore and its own child included; the terminal, its echo off at the
// time (as a blind question has it), gets it back; and the process ends as the signal asks.
TEST_F(CrashTest, EveryToolRunEndsWithTheProcess) {
  enum class On { Main, Pool, PoolOverflow, TwoPoolThreads, MainThenPool };
  struct Case {
    int sig;
    bool share;
    On on;
    int then = 0;   // the second fault's signal
    int gapMs = 0;  // how long after the first it comes
  } cases[] = {{SIGSEGV, true, On::Main},
               {SIGSEGV, false, On::Main},
               {SIGSEGV, true, On::Pool},
               {SIGSEGV, false, On::Pool},
               {SIGSEGV, true, On::PoolOverflow},
               {SIGBUS, false, On::TwoPoolThreads, SIGFPE},
               {SIGSEGV, false, On::TwoPoolThreads, SIGSEGV},
               {SIGSEGV, true, On::TwoPoolThreads, SIGSEGV, 50},
               {SIGABRT, false, On::TwoPoolThreads, SIGABRT, 20},
               {SIGBUS, true, On::TwoPoolThreads, SIGBUS, 5},
               {SIGSEGV, false, On::MainThenPool, SIGSEGV, 40},
               {SIGSEGV, true, On::MainThenPool, SIGSEGV, 10},
               {SIGTERM, true, On::Main},
               {SIGTERM, false, On::Main},
               {SIGHUP, true, On::Main},
               {SIGHUP, false, On::Main},
               {SIGINT, true, On::Main},
               {SIGINT, false, On::Main}};
  int master = -1;
  const std::string tty = userTerminal(master);
  ASSERT_FALSE(tty.empty());
  for (const auto& c : cases) {
    const std::string name = std::string(::sigabbrev_np(c.sig)) + (c.share ? " shared" : " own") +
                             (c.on == On::Main           ? " main"
                              : c.on == On::Pool         ? " pool"
                              : c.on == On::PoolOverflow ? " overflow"
                              : c.on == On::MainThenPool ? " main then pool"
                                                         : " two") +
                             (c.then ? " then " + std::string(::sigabbrev_np(c.then)) : "") + " after " +
                             std::to_string(c.gapMs) + " ms";
    SCOPED_TRACE(name);
    const fs::path pids = root_ / ("pids-" + std::to_string(&c - cases));
    const std::string script = "trap '' HUP INT TERM; sleep 60 & echo $$ $! >'" + pids.string() + "'; wait";
    auto body = [&] {
      takeTerminal(tty);
      ArmCrashHandler();
      ArmEndingSignals();
      setEcho(STDIN_FILENO, false);
      activitylog::Logf("armed");
      activitylog::Flush();
      keepDescriptorsFromTools();
      platform::SetCapturedRunsShareTerminal(c.share);
      std::thread([&] { (void)platform::Run({.argv = {"sh", "-c", script}}); }).detach();
      for (int i = 0; i < 500 && pidsIn(pids, 2).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (c.on == On::PoolOverflow) platform::Tasks()->Go([] { (void)deeper(0); });
      // The first fault, and the second while the tools are still being ended (they take the
      // grace a tool deaf to SIGTERM gets). Both threads wait for each other, then the
      // second waits its gap.
      static std::atomic<int> ready{0};
      const int threads = c.on == On::TwoPoolThreads ? 2 : c.on == On::MainThenPool ? 1 : 0;
      const int poolFaults = c.on == On::Pool ? 1 : threads;
      for (int i = 0; i < poolFaults; ++i) {
        const bool second = c.on == On::MainThenPool || i == 1;
        platform::Tasks()->Go([sig = second ? c.then : c.sig, second, gap = c.gapMs, threads] {
          ready.fetch_add(1);
          while (ready.load() < threads) {}
          if (second) std::this_thread::sleep_for(std::chrono::milliseconds(gap));
          ::raise(sig);
        });
      }
      if (c.on == On::MainThenPool) {
        while (ready.load() < 1) {}
      }
      if (c.on == On::Main || c.on == On::MainThenPool) ::raise(c.sig);
      std::this_thread::sleep_for(std::chrono::seconds(10));
      std::exit(9);
    };
    // The address sanitizer gives each thread a signal stack; the program must not need it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string sanitizerBefore = sanitizer ? sanitizer : "";
    if (c.on == On::PoolOverflow) {
      ::setenv("ASAN_OPTIONS", (sanitizerBefore + (sanitizer ? ":" : "") + "use_sigaltstack=0").c_str(), 1);
    }
    if (c.sig == SIGSEGV && (c.on == On::Main || c.on == On::MainThenPool)) {
      EXPECT_EXIT(body(), ::testing::ExitedWithCode(1), "");
    } else if (c.on == On::TwoPoolThreads) {
      EXPECT_EXIT(
          body(),
          [&](int status) { return WIFSIGNALED(status) && (WTERMSIG(status) == c.sig || WTERMSIG(status) == c.then); },
          "");
    } else {
      EXPECT_EXIT(body(), ::testing::KilledBySignal(c.sig), "");
    }
    if (sanitizer) {
      ::setenv("ASAN_OPTIONS", sanitizerBefore.c_str(), 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
    if (master >= 0) {
      termios t{};
      ASSERT_EQ(::tcgetattr(master, &t), 0);
      EXPECT_TRUE(t.c_lflag & ECHO) << "the terminal was left without its echo";
    }
    const std::vector<pid_t> left = pidsIn(pids, 2);
    ASSERT_EQ(left.size(), 2u);
    for (pid_t pid : left) {
      // Reparented to whoever reaps orphans, a killed one goes at once.
      for (int i = 0; i < 200 && !gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(gone(pid)) << "pid " << pid << " outlived the signal";
      if (!gone(pid)) ::kill(pid, SIGKILL);
    }
  }
  if (master >= 0) {
    ::unsetenv("TARNWIG_CRASH_TEST_TTY");
    ::close(master);
  }
}

TEST_F(CrashTest, FatalSignalOnAnotherThreadKeepsTheDefault) {
  EXPECT_EXIT(
      {
        ArmCrashHandler();
        std::thread([] { ::raise(SIGFPE); }).join();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  EXPECT_EQ(journal(), "");
}

TEST_F(CrashTest, FatalWritesThroughTheStandardLoggerAndExitsOne) {
  EXPECT_EXIT(
      {
        activitylog::MirrorStandardLoggerToConsole();
        Fatalf("Failed to initialize database: %v", std::string("file is not a database"));
      },
      ::testing::ExitedWithCode(1), "");
  std::string log = journal();
  EXPECT_THAT(log, HasSubstr(" Failed to initialize database: file is not a database\n"));
  EXPECT_EQ(log.find("] Failed"), std::string::npos) << "standard-logger lines carry no journal stamp";
}

// The signals a thread blocks, from its status.
unsigned long long blockedBy(const fs::path& task) {
  std::ifstream in(task / "status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Starts one thread of every kind the program makes (the pool's kept and extra workers and
// its timer, the activity log's writer, the reaper of a detached start), then ends the
// process with 0 when each of them keeps the stop, continue and resize signals off itself
// and this thread, the console's, keeps them.
[[noreturn]] void startEveryThreadThenCheck() {
  const fs::path home = fs::temp_directory_path() / ("tarnwig-threads-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("APPDATA", home.c_str(), 1);
  static std::atomic<bool> release{false};
  static std::atomic<int> running{0};
  constexpr int kTasks = 10;  // more than the pool keeps
  for (int i = 0; i < kTasks; ++i) {
    platform::Tasks()->Go([] {
      running.fetch_add(1);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  platform::Tasks()->After(std::chrono::hours(1), [] {});
  activitylog::Logf("a line for the writer");
  activitylog::Flush();
  (void)platform::StartDetached({"sleep", "0.3"});
  while (running.load() < kTasks) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  unsigned long long terminal = 0;
  for (int sig : {SIGTSTP, SIGCONT, SIGWINCH}) terminal |= 1ull << (sig - 1);
  int others = 0, taking = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const bool self = task.path().filename() == std::to_string(::gettid());
    const unsigned long long held = blockedBy(task.path()) & terminal;
    if (self ? held != 0 : held != terminal) {
      std::fprintf(stderr, "thread %s%s: %llx of %llx held\n", task.path().filename().c_str(),
                   self ? " (the console's)" : "", held, terminal);
      ++taking;
    }
    if (!self) ++others;
  }
  release = true;
  fs::remove_all(home);
  std::fprintf(stderr, "%d other threads\n", others);
  std::_Exit(taking == 0 && others >= kTasks + 3 ? 0 : 1);
}

// Their handlers then run on the console's thread alone.
TEST(TerminalSignalsTest, OnlyTheConsoleThreadTakesTheTerminalSignals) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startEveryThreadThenCheck(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwig::entry
