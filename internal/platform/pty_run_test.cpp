/*
 * While a RunTerminalHost is set, a captured Run gives its tool a pseudo-terminal of its own, and
 * these tests check that its streams stay pipes. AnsweringHost starts one thread in Began that
 * reads the master until a prompt ending in ": " shows, then writes "42\n". Ended joins that
 * thread and notes whether the run was cut off. Each case sets a fresh host, runs, clears the
 * host, and compares the tool name, limit and cut-off flag the host was given.
 */
#include "internal/platform/pty_run.hpp"

#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/process.hpp"

namespace tarnwig::platform {
namespace {

// Answers "42" to whatever a run asks on its terminal and notes how each run ended.
class AnsweringHost : public RunTerminalHost {
 public:
  void Began(std::uint64_t, const RunTerminal& t) override {
    std::lock_guard l(mu_);
    tools_.push_back(t.tool);
    limits_.push_back(t.limit);
    // Ended must join this thread before it returns, because the lease closes both fds right after
    // that; only one thread is kept, so each host serves a single run.
    answerer_ = std::thread([master = t.master] {
      std::string seen;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // Stops at the prompt or after 5 s and writes the answer either way; in the cut-off case the
      // tool is asleep and never reads it.
      while (seen.find(": ") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        char buf[256];
        if (ssize_t n = ::read(master, buf, sizeof buf); n > 0) seen.append(buf, static_cast<std::size_t>(n));
      }
      (void)!::write(master, "42\n", 3);
    });
  }
  void Ended(std::uint64_t, bool cutOff) override {
    answerer_.join();
    std::lock_guard l(mu_);
    cutOffs_.push_back(cutOff);
  }
  std::vector<std::string> tools_;
  std::vector<std::chrono::milliseconds> limits_;
  std::vector<bool> cutOffs_;

 private:
  std::mutex mu_;
  std::thread answerer_;
};

TEST(RunTerminalTest, ARunAsksOnATerminalOfItsOwnWhileItsStreamsStayPipes) {
  struct Case {
    const char* script;
    std::chrono::milliseconds limit;
    const char* out;
    bool cutOff;
  } cases[] = {
      // Answered on its own terminal, in a session it leads; stdout is no terminal.
      {"printf 'Code: ' >/dev/tty; read -r x </dev/tty; echo \"got $x\"; echo err >&2; [ -t 1 ] || echo pipe; "
       "read -r a b c d e sid rest </proc/self/stat; [ \"$sid\" = $$ ] && echo leader",
       std::chrono::seconds(20), "got 42\npipe\nleader\n", false},
      {"printf 'Code: ' >/dev/tty; sleep 30", std::chrono::milliseconds(300), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto host = std::make_shared<AnsweringHost>();
    SetRunTerminalHost(host);
    // The second case sleeps 30 s under a 300 ms limit, so the run times out and Ended gets cutOff
    // true.
    auto r = platform::Run({.argv = {"sh", "-c", c.script}, .timeout = c.limit});
    // Cleared before the ASSERTs, so an early return cannot leave this host set for later runs.
    SetRunTerminalHost(nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().what();
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->timedOut, c.cutOff);
    EXPECT_EQ(host->tools_, std::vector<std::string>{"sh"});
    EXPECT_EQ(host->limits_, std::vector{c.limit});
    EXPECT_EQ(host->cutOffs_, std::vector<bool>{c.cutOff});
    if (!c.cutOff) {
      // Only a run that finished reaches its "echo err"; the cut-off one writes no stderr.
      EXPECT_EQ(r->err, "err\n");
    }
  }
}

TEST(RunTerminalTest, TheHandOverToTheFullScreenUILetsTheHostGo) {
  auto host = std::make_shared<AnsweringHost>();
  SetRunTerminalHost(host);
  // Dropping the shared terminal lets the host go, so the run has no /dev/tty to open, prints
  // "none", and Began is never called.
  SetCapturedRunsShareTerminal(false);
  auto r = platform::Run({.argv = {"sh", "-c", "(: </dev/tty) 2>/dev/null || echo none"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "none\n");
  EXPECT_TRUE(host->tools_.empty());
}

}  // namespace
}  // namespace tarnwig::platform
