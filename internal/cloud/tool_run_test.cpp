/*
 * Tests that RunTool lets identical reads share one child, and that OutputLog and ListingLog
 * ration logged output. SharedRunTest puts a fake hcloud first on PATH and hands it a log file
 * through its environment. The fake writes one line per child, so Runs counts children. Spec
 * builds an hcloud spec whose verb is always the second command word. The table-driven test starts
 * the first call on its own thread, waits for its child, optionally makes a write, fresh ask or
 * hand-over, then makes the second call and checks the child count and the answers. The log tests
 * show many runs sharing one listing's room and one run's streams sharing its room.
 */
#include "internal/cloud/tool_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// The fake hcloud of tests/fakes on PATH, logging each run's arguments into a file.
class SharedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes from sharing a log file.
    dir_ = fs::temp_directory_path() / ("tarnwig-tool-run-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    log_ = dir_ / "calls.log";
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (std::string(TARNWIG_SOURCE_DIR) + "/tests/fakes:/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  ToolSpec Spec(Env extra) const {
    // The log entry always comes first and the extra entries follow. Env is part of RunKey, so
    // specs with different extras never share.
    Env env = {{"FAKE_HCLOUD_LOG", log_.string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    // The verb of "server list" is its second word, as hcloud has it.
    return {.tool = "hcloud",
            .verbAt = [](const std::vector<std::string_view>&) -> std::size_t { return 1; },
            .env = std::move(env)};
  }
  int Runs() const {
    // A missing log file opens as a failed stream and counts as 0 runs.
    std::ifstream in(log_);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  // Until the first child has written its line: it now sleeps before it answers.
  void UntilRuns(int n) const {
    // The deadline keeps a child that never logs from hanging the test; the child-count check then
    // fails instead.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Runs() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  fs::path dir_, log_;
  std::string oldPath_;
};

TEST_F(SharedRunTest, OverlappingIdenticalReadsShareOneChild) {
  const Env slowList = {{"FAKE_HCLOUD_SLOW_SERVER_LIST", "1"}, {"FAKE_HCLOUD_SLOW_SERVER_TYPE_LIST", "1"}};
  const Env slowPower = {{"FAKE_HCLOUD_SLOW_SERVER_POWERON", "1"}};
  const Env failing = {{"FAKE_HCLOUD_SLOW_SERVER_LIST", "1"}, {"FAKE_HCLOUD_FAIL_SERVER_LIST", "1"}};
  // What happens after the first has begun and before the second is asked.
  enum class Between { Nothing, AWrite, AFreshAsk, AHandOver };
  struct Case {
    const char* name;
    Env firstEnv;
    Args first;
    Env secondEnv;
    Args second;
    bool overlap;  // the second starts while the first runs
    int children;
    bool fails;
    Between between = Between::Nothing;
  };
  const Args list = {"server", "list", "-o", "json"};
  // Three children in "a write between": the first list, the poweron, and a second list that
  // cannot share because the write's change marks follow the first list's begin mark.
  const Case cases[] = {
      {"identical reads", slowList, list, slowList, list, true, 1, false},
      {"a failure is shared", failing, list, failing, list, true, 1, true},
      {"other arguments", slowList, list, slowList, {"server-type", "list", "-o", "json"}, true, 2, false},
      {"another environment", slowList, list, {{"FAKE_HCLOUD_SLOW_SERVER_LIST", "0.9"}}, list, true, 2, false},
      {"a write", slowPower, {"server", "poweron", "web-1"}, slowPower, {"server", "poweron", "web-1"}, true, 2, false},
      {"after the first ended", {}, list, {}, list, false, 2, false},
      // An answer read before a change or a fresh ask never serves a call made after it.
      {"a write between", slowList, list, slowList, list, true, 3, false, Between::AWrite},
      {"a fresh ask between", slowList, list, slowList, list, true, 2, false, Between::AFreshAsk},
      {"a hand-over between", slowList, list, slowList, list, true, 2, false, Between::AHandOver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared per case, so Runs counts only this case's children.
    fs::remove(log_);
    // std::launch::async gives the first call its own thread, so the main thread can act while it
    // is still running.
    auto first = std::async(std::launch::async, [&] { return RunTool(Spec(c.firstEnv), c.first); });
    ToolRun firstRun;
    if (c.overlap) {
      // Once the first child has logged, the first call is still in flight when the second call is
      // made.
      UntilRuns(1);
      switch (c.between) {
        case Between::Nothing: break;
        case Between::AWrite: EXPECT_TRUE(RunTool(Spec({}), {"server", "poweron", "web-1"}).answer.ok()); break;
        case Between::AFreshAsk: AskFresh(); break;
        case Between::AHandOver: NoteToolChange("hcloud"); break;
      }
    } else {
      firstRun = first.get();
    }
    ToolRun second = RunTool(Spec(c.secondEnv), c.second);
    if (c.overlap) firstRun = first.get();
    EXPECT_EQ(Runs(), c.children);
    EXPECT_EQ(!firstRun.answer.ok(), c.fails);
    EXPECT_EQ(!second.answer.ok(), c.fails);
    // Guarded so that a wrong failure expectation does not dereference an empty error.
    if (c.fails && !firstRun.answer.ok() && !second.answer.ok()) {
      EXPECT_EQ(firstRun.answer.error->what(), second.answer.error->what());
      EXPECT_NE(second.answer.error->what().find("server list failed (fake)"), std::string::npos);
    }
    // Outputs are compared only when both calls used the same arguments.
    if (!c.fails && c.first == c.second) {
      EXPECT_EQ(firstRun.answer.output, second.answer.output);
      EXPECT_FALSE(second.answer.output.empty());
    }
  }
}

// Fifty pages of 4 KB share one listing's room: their heads while it lasts, then one line
// of what was left out.
TEST(ListingLogTest, ManyRunsShareTheListingsRoom) {
  std::vector<std::string> lines;
  std::size_t logged = 0;
  {
    // Constructing the listing puts it On for this thread, so each OutputLog below draws on it.
    ListingLog listing([&](std::string_view line) { lines.emplace_back(line); });
    const std::string page(4000, 'p');
    for (int i = 0; i < 50; ++i) {
      OutputLog run;
      // Trace: pages 1 and 2 are logged whole (8000 bytes). Page 3 is granted the remaining 192
      // bytes plus a 21-character suffix. Pages 4 to 50 find the listing spent and return nothing.
      if (auto shown = run.CutUnlessSpent(page)) logged += shown->size();
    }
    // A failure's words still get a line, however spent the listing is.
    OutputLog failed;
    // Cut, unlike CutUnlessSpent, still gives a line: the listing grants 0 bytes, so only the
    // suffix remains, and shown is kWhole, so it is the byte count form.
    EXPECT_EQ(failed.Cut("exit status 1"), "... (13 more bytes)");
  }
  // The slack allows for the suffix text of the cut line.
  EXPECT_LE(logged, kListingLogLimit + 2 * 32);
  EXPECT_GE(logged, kListingLogLimit);
  ASSERT_EQ(lines.size(), 1u);
  // Left out: 3808 bytes of page 3, 47 whole pages and the 13 bytes of the failure line. The 49
  // cut runs are page 3, the 47 spent pages and the failure; the 51 runs include pages 1 and 2.
  EXPECT_EQ(lines[0], "Left out of the log: " + std::to_string(50 * 4000 + 13 - kListingLogLimit) +
                          " bytes of output from 49 of this listing's 51 runs");
}

TEST(OutputLogTest, OneRunsStreamsShareItsRoom) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> texts;  // text and its short form's size
    std::vector<std::string> want;
  };
  const std::size_t all = OutputLog::kWhole;
  const Case cases[] = {
      {"short texts whole", {{"ok", all}, {"warning", all}}, {"ok", "warning"}},
      {"exactly the short form, whole", {{std::string(500, 'a'), 500}}, {std::string(500, 'a')}},
      {"past the short form, truncated", {{std::string(501, 'a'), 500}}, {std::string(500, 'a') + "... (truncated)"}},
      {"the short form never ends inside a character",
       {{std::string(499, 'a') + "\u00e9z", 500}},
       {std::string(499, 'a') + "... (truncated)"}},
      {"the second stream gets what the first left",
       {{std::string(3000, 'o'), all}, {std::string(3000, 'e'), all}},
       {std::string(3000, 'o'),
        std::string(kRunLogLimit - 3000, 'e') + "... (" + std::to_string(6000 - kRunLogLimit) + " more bytes)"}},
  };
  for (const auto& c : cases) {
    // A fresh OutputLog per case, and no listing is On here, so only the 4096-byte run room
    // applies.
    OutputLog log;
    std::vector<std::string> got;
    for (const auto& [text, shown] : c.texts) got.push_back(log.Cut(text, shown));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarnwig::cloud
