#include "cmd/tarnwig/crash.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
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

// A fault on the main thread and the ending signals, in both phases of the run (tools on
// the program's terminal and group at the start-up, in sessions of their own later): the
// tools end with the program, one deaf to every signal it may ignore and its own child
// included, and the process ends as the signal asks.
TEST_F(CrashTest, EveryToolRunEndsWithTheProcess) {
  struct Case {
    int sig;
    bool share;
  } cases[] = {{SIGSEGV, true}, {SIGSEGV, false}, {SIGTERM, true}, {SIGTERM, false},
               {SIGHUP, true},  {SIGHUP, false},  {SIGINT, true},  {SIGINT, false}};
  for (const auto& c : cases) {
    const fs::path pids = root_ / ("pids-" + std::to_string(c.sig) + "-" + std::to_string(c.share));
    const std::string script = "trap '' HUP INT TERM; sleep 60 & echo $$ $! >'" + pids.string() + "'; wait";
    auto body = [&] {
      ArmCrashHandler();
      ArmEndingSignals();
      activitylog::Logf("armed");
      activitylog::Flush();
      keepDescriptorsFromTools();
      platform::SetCapturedRunsShareTerminal(c.share);
      std::thread([&] { (void)platform::Run({.argv = {"sh", "-c", script}}); }).detach();
      for (int i = 0; i < 500 && pidsIn(pids, 2).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::raise(c.sig);
      std::exit(9);
    };
    if (c.sig == SIGSEGV) {
      EXPECT_EXIT(body(), ::testing::ExitedWithCode(1), "") << c.share;
    } else {
      EXPECT_EXIT(body(), ::testing::KilledBySignal(c.sig), "") << c.sig << " " << c.share;
    }
    const std::vector<pid_t> left = pidsIn(pids, 2);
    ASSERT_EQ(left.size(), 2u) << c.sig << " " << c.share;
    for (pid_t pid : left) {
      // Reparented to whoever reaps orphans, a killed one goes at once.
      for (int i = 0; i < 200 && !gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(gone(pid)) << "pid " << pid << " outlived signal " << c.sig << " share " << c.share;
      if (!gone(pid)) ::kill(pid, SIGKILL);
    }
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

}  // namespace
}  // namespace tarnwig::entry
