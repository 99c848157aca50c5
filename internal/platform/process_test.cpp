#include "internal/platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwig::platform {
namespace {

RunResult MustRun(RunOptions o) {
  auto r = Run(o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().what());
  return r ? *r : RunResult{};
}

TEST(RunTest, ExitStatusAndSignal) {
  struct Case {
    const char* script;
    int exitCode;
    int signal;
    std::string failure;
  } cases[] = {
      {"exit 0", 0, 0, ""},
      {"exit 3", 3, 0, "exit status 3"},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated"},
      {"kill -KILL $$", -1, SIGKILL, "signal: killed"},
  };
  for (const auto& c : cases) {
    auto r = MustRun({.argv = {"sh", "-c", c.script}});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_EQ(r.ok(), c.failure.empty()) << c.script;
    if (!r.ok()) {
      EXPECT_EQ(ExitError(r).what(), c.failure);
    }
  }
}

TEST(RunTest, MissingProgramIsAnErrorNamingIt) {
  auto r = platform::Run({.argv = {"tarnwig-no-such-tool"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().what().find("tarnwig-no-such-tool"), std::string::npos);
}

TEST(RunTest, ManyMegabytesOnBothStreamsDoNotDeadlock) {
  // stderr is filled first: a reader that drains stdout alone would block forever.
  auto r = MustRun({.argv = {"sh", "-c", "head -c 3000000 /dev/zero >&2; head -c 4000000 /dev/zero"}});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.err.size(), 3000000u);
  EXPECT_EQ(r.out.size(), 4000000u);
  EXPECT_EQ(r.combined().size(), 7000000u);
}

TEST(RunTest, RecycledBufferServesTheNextAnswersWhole) {
  // A long answer given back is read into by later runs: each must see its own bytes
  // only, and a short answer must not keep the large buffer.
  const char* longA = "seq 1 400000";  // about 2.7 MB
  const char* longB = "seq 7 200000";  // shorter than A, so A's tail must not show
  std::string a = MustRun({.argv = {"sh", "-c", longA}}).out;
  ASSERT_GT(a.size(), 2u << 20);
  RecycleOutput(std::move(a));
  EXPECT_TRUE(a.empty());
  struct Case {
    const char* script;
    std::size_t lines;
  } cases[] = {{"seq 1 30000", 30000}, {"echo short", 1}, {longB, 199994}, {"printf ''", 0}};
  for (const auto& c : cases) {
    auto r = MustRun({.argv = {"sh", "-c", c.script}});
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines) << c.script;
    if (r.out.capacity() > (1u << 20)) {
      EXPECT_GE(r.out.size() * 2, r.out.capacity()) << c.script;
    }
    if (c.lines > 1) {
      EXPECT_TRUE(r.out.ends_with("\n" + std::to_string(c.lines + (c.script == longB ? 6 : 0)) + "\n")) << c.script;
    }
    RecycleOutput(std::move(r.out));
  }
}

TEST(RunTest, ALongAnswerIsReadIntoTheKeptRoomNextTime) {
  // 40 MB: more than the first block, less than a spare may hold once read. 900 kB: most
  // of the megabyte it was read into, so it keeps that room instead of a fresh copy.
  for (const char* bytes : {"40000000", "900000"}) {
    // A long answer that is not given back takes whatever spare earlier runs left.
    (void)platform::Run({.argv = {"head", "-c", "40000000", "/dev/zero"}});
    const RunOptions o{.argv = {"head", "-c", bytes, "/dev/zero"}};
    auto first = platform::Run(o);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->out.size(), std::stoul(bytes));
    EXPECT_LE(first->out.capacity(), std::size_t(64) << 20);
    const char* room = first->out.data();
    RecycleOutput(std::move(first->out));
    auto next = platform::Run(o);
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->out.size(), std::stoul(bytes));
    EXPECT_EQ(next->out.data(), room) << bytes;
    RecycleOutput(std::move(next->out));
  }
}

TEST(RunTest, CombinedKeepsArrivalOrder) {
  auto r = MustRun({.argv = {"sh", "-c", "echo a; sleep 0.05; echo b >&2; sleep 0.05; echo c"}});
  EXPECT_EQ(r.out, "a\nc\n");
  EXPECT_EQ(r.err, "b\n");
  EXPECT_EQ(r.combined(), "a\nb\nc\n");
}

TEST(RunTest, StdinBytesOrNullDevice) {
  std::string big(2'000'000, 'x');
  auto fed = MustRun({.argv = {"cat"}, .stdinData = big});
  EXPECT_EQ(fed.out, big);
  auto none = MustRun({.argv = {"cat"}});
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.out, "");
  // A child that ignores its input does not make the run fail or hang.
  auto ignored = MustRun({.argv = {"true"}, .stdinData = big});
  EXPECT_TRUE(ignored.ok());
}

TEST(RunTest, ExtraEnvironmentAddsAndReplaces) {
  ::setenv("TARNWIG_TEST_KEEP", "kept", 1);
  ::setenv("TARNWIG_TEST_SWAP", "old", 1);
  auto r = MustRun(
      {.argv = {"sh", "-c", "printf '%s %s %s' \"$TARNWIG_TEST_KEEP\" \"$TARNWIG_TEST_SWAP\" \"$TARNWIG_TEST_NEW\""},
       .extraEnv = {{"TARNWIG_TEST_SWAP", "new"}, {"TARNWIG_TEST_NEW", "added"}}});
  EXPECT_EQ(r.out, "kept new added");
  auto leaked = MustRun({.argv = {"sh", "-c", "printf %s \"$TARNWIG_TEST_NEW\""}});
  EXPECT_EQ(leaked.out, "");
}

TEST(RunTest, TimeoutKillsAHungChild) {
  auto start = std::chrono::steady_clock::now();
  auto r = MustRun({.argv = {"sleep", "30"}, .timeout = std::chrono::milliseconds(100)});
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(ExitError(r).what(), "timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunTest, ChildGetsDefaultSignalDispositions) {
  // This process ignores SIGPIPE; a pipeline in the child must still end quietly by it.
  auto r = MustRun({.argv = {"sh", "-c", "yes | head -c 1 >/dev/null"}});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.err, "");
}

// Whether the process is gone or only waits to be reaped by someone else.
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

bool GoneSoon(pid_t pid) {
  for (int i = 0; i < 100 && !Gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Gone(pid);
}

// The first line of a run's output as a process id.
pid_t FirstPid(const std::string& out) { return static_cast<pid_t>(std::stol(out.substr(0, out.find('\n')))); }

TEST(RunTest, EachRunHasASessionOfItsOwnUnlessTheTerminalIsShared) {
  // Fields 5 and 6 of /proc/self/stat: process group and session of the shell.
  const char* ids = "read -r a b c d pgrp sid rest </proc/self/stat; echo \"$$ $pgrp $sid\"";
  for (bool share : {false, true}) {
    SetCapturedRunsShareTerminal(share);
    auto r = MustRun({.argv = {"sh", "-c", ids}});
    SetCapturedRunsShareTerminal(false);
    long pid = 0, pgrp = 0, sid = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%ld %ld %ld", &pid, &pgrp, &sid), 3) << r.out;
    if (share) {
      EXPECT_EQ(pgrp, ::getpgrp());
      EXPECT_EQ(sid, ::getsid(0));
    } else {
      EXPECT_EQ(pgrp, pid);
      EXPECT_EQ(sid, pid);
    }
  }
}

TEST(RunTest, ARunEndsWhenItsToolExitsAndTakesWhatItLeft) {
  // A descendant that holds the output pipe must not hold the answer back; one that let go
  // of the pipes must not outlive the run either.
  struct Case {
    const char* script;
    const char* out;
  } cases[] = {
      {"sleep 30 & echo $!; echo done", "done\n"},
      {"sleep 30 >/dev/null 2>&1 & echo $!; echo done", "done\n"},
      {"(sleep 0.2; echo late) & echo $!; echo done", "done\nlate\n"},
  };
  // Also while the terminal is shared, where the run has no group of its own.
  for (bool share : {false, true}) {
    SetCapturedRunsShareTerminal(share);
    for (const auto& c : cases) {
      auto start = std::chrono::steady_clock::now();
      auto r = MustRun({.argv = {"sh", "-c", c.script}, .timeout = std::chrono::seconds(20)});
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.script << share;
      EXPECT_TRUE(r.ok()) << c.script;
      EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.out) << c.script << share;
      EXPECT_TRUE(GoneSoon(FirstPid(r.out))) << c.script << share;
    }
  }
  SetCapturedRunsShareTerminal(false);
}

TEST(RunTest, TimeoutEndsTheWholeGroup) {
  // Each case leaves a process that the run must end with it.
  struct Case {
    const char* script;
  } cases[] = {
      {"sleep 30 & echo $!; wait"},
      // Deaf to SIGTERM, so only the SIGKILL after the grace ends them.
      {"trap '' TERM; sleep 30 & echo $!; wait"},
      // The streams are closed early: the limit still holds for the tool itself.
      {"sleep 30 >/dev/null 2>&1 & echo $!; exec >&- 2>&-; sleep 30"},
  };
  for (bool share : {false, true}) {
    SetCapturedRunsShareTerminal(share);
    for (const auto& c : cases) {
      auto start = std::chrono::steady_clock::now();
      auto r = MustRun({.argv = {"sh", "-c", c.script}, .timeout = std::chrono::milliseconds(300)});
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.script << share;
      EXPECT_TRUE(r.timedOut) << c.script << share;
      EXPECT_TRUE(GoneSoon(FirstPid(r.out))) << c.script << share;
    }
  }
  SetCapturedRunsShareTerminal(false);
}

TEST(RunTest, KillRunningChildrenEndsEveryGroupAndStartsNoMore) {
  // The quit is for good, so it runs in a child process of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string out;
        std::thread t([&] {
          out = MustRun({.argv = {"sh", "-c", "trap '' TERM; sleep 30 & echo $!; wait"},
                         .timeout = std::chrono::seconds(20)})
                    .out;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto start = std::chrono::steady_clock::now();
        KillRunningChildren();
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900);
        t.join();
        const bool gone = !out.empty() && GoneSoon(FirstPid(out));
        const bool refused = !platform::Run({.argv = {"true"}}).has_value();
        std::exit(quick && gone && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunTest, WhatStaysInTheRunsGroupEndsWithItWhatLeftForASessionEndsAtTheQuit) {
  // The same in both phases: sharing this program's group (the console start-up) and with a
  // session of its own (the full-screen UI). The quit is for good, so each runs in a child
  // process of the test; its exit status says which step failed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool share : {true, false}) {
    auto body = [share] {
      SetCapturedRunsShareTerminal(share);
      // The tool returns once its helper has a session of its own, as a real one does.
      const char* script =
          "sleep 30 >/dev/null 2>&1 & echo $!; setsid sleep 30 >/dev/null 2>&1 & d=$!; echo $d; n=0; "
          "while read -r a b c e f sid rest </proc/$d/stat && [ \"$sid\" != \"$d\" ] && [ $n -lt 500 ]; do "
          "sleep 0.01; n=$((n+1)); done";
      auto r = platform::Run({.argv = {"sh", "-c", script}, .timeout = std::chrono::seconds(20)});
      long stayed = 0, detached = 0;
      if (!r || std::sscanf(r->out.c_str(), "%ld %ld", &stayed, &detached) != 2) std::exit(2);
      const bool stayedGone = GoneSoon(static_cast<pid_t>(stayed));
      const bool detachedLives = !Gone(static_cast<pid_t>(detached));
      KillRunningChildren();
      const bool detachedGone = GoneSoon(static_cast<pid_t>(detached));
      ::kill(static_cast<pid_t>(detached), SIGKILL);
      std::exit(!stayedGone ? 3 : !detachedLives ? 4 : !detachedGone ? 5 : 0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "")
        << "share " << share << " (3: the helper in the group lived on, 4: the detached one died with the run, "
        << "5: the quit left the detached one)";
  }
}

TEST(RunOnConsoleNoInputTest, ChildReadsEndOfInput) {
  // `read` fails at once on the null device, so the child cannot be answered.
  EXPECT_EQ(RunOnConsoleNoInput({"sh", "-c", "if read x; then exit 3; else exit 0; fi"}).value(), 0);
}

TEST(RunInteractiveTest, ReturnsStatusOrSignalPlus128) {
  EXPECT_EQ(RunInteractive({"sh", "-c", "exit 4"}).value(), 4);
  EXPECT_EQ(RunInteractive({"sh", "-c", "kill -TERM $$"}).value(), 128 + SIGTERM);
  EXPECT_EQ(RunInteractive({"sh", "-c", "test \"$X\" = y"}, {{"X", "y"}}).value(), 0);
  EXPECT_FALSE(RunInteractive({"tarnwig-no-such-tool"}).has_value());
}

TEST(StartDetachedTest, StartsOrReportsMissingProgram) {
  auto dir = std::filesystem::temp_directory_path() / ("tarnwig-detach-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto mark = dir / "ran";
  ASSERT_TRUE(StartDetached({"touch", mark.string()}).has_value());
  for (int i = 0; i < 100 && !std::filesystem::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(mark));
  EXPECT_FALSE(StartDetached({"tarnwig-no-such-tool"}).has_value());
  std::filesystem::remove_all(dir);
}

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tarnwig-lookpath-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "cwd");
    std::filesystem::create_directories(dir_ / "bin" / "adir");
    Make(dir_ / "bin" / "tool", 0755);
    Make(dir_ / "bin" / "plain", 0644);
    Make(dir_ / "cwd" / "local", 0755);
    const char* p = std::getenv("PATH");
    oldPath_ = p ? p : "";
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_ / "cwd");
    ::setenv("PATH", (":.:" + (dir_ / "bin").string() + "::").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::current_path(oldCwd_);
    std::filesystem::remove_all(dir_);
  }
  static void Make(const std::filesystem::path& p, mode_t mode) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
  }
  std::filesystem::path dir_, oldCwd_;
  std::string oldPath_;
};

TEST_F(LookPathTest, FindsOnlyExecutableRegularFilesOnRealEntries) {
  EXPECT_EQ(LookPath("tool"), (dir_ / "bin" / "tool").string());
  EXPECT_EQ(LookPath("plain"), std::nullopt);  // not executable
  EXPECT_EQ(LookPath("adir"), std::nullopt);   // a folder
  EXPECT_EQ(LookPath("local"), std::nullopt);  // only reachable through "" or "."
  EXPECT_EQ(LookPath(""), std::nullopt);
  EXPECT_EQ(LookPath((dir_ / "bin" / "tool").string()), (dir_ / "bin" / "tool").string());
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(StreamingChildTest, StreamsBothOutputsAndExits) {
  auto child = StreamingChild::Start({.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(child.has_value()) << child.error().what();
  EXPECT_EQ(ReadAll((*child)->outFd()), "out\n");
  EXPECT_EQ(ReadAll((*child)->errFd()), "err\n");
  EXPECT_EQ((*child)->Wait().exitCode, 3);
}

TEST(StreamingChildTest, StopEndsTheWholeGroup) {
  auto child = StreamingChild::Start({.argv = {"sh", "-c", "sleep 30 & echo $!; wait"}});
  ASSERT_TRUE(child.has_value());
  std::string pid;
  char c;
  while (::read((*child)->outFd(), &c, 1) == 1 && c != '\n') pid += c;
  ASSERT_FALSE(pid.empty());
  auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] { (*child)->Wait(); });
  (*child)->Stop();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The grandchild went with the group.
  for (int i = 0; i < 100 && ::kill(std::stoi(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
}

}  // namespace
}  // namespace tarnwig::platform
