/*
 * Tests the activity-log tail and the panel built on it: the sanitizer's table of inputs, that
 * chunk borders never turn file text into tags, that one pass draws once, and how LogTail chunks,
 * waits out a shrunk file and picks its start line. A last test has the panel follow the next
 * day's file across midnight. File tests use temporary paths named by the process id and remove
 * them afterwards. Tests with a ManualScheduler drive a pass with Tick, run the queued updates
 * with Settle, and call JoinAll before cleanup.
 */
#include "internal/ui/dashboard/log_tail.hpp"
#include "internal/ui/dashboard/log_viewer.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/tui/screen.hpp"
#include "internal/ui/dashboard/testing.hpp"

namespace tarnwig::ui {
namespace {

// Each case pairs raw file text with what the panel may show. Escape sequences go whole, even when
// cut off at the end of the input. A carriage return is dropped but the line feed and tab stay.
// Multi-byte text and byte 0x7f pass through unchanged.
TEST(SanitizeLogContent, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain [HETZNER] text\n", "plain [HETZNER] text\n"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"a\x1b]0;title\x07"
       "b",
       "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x1bxb", "ab"},
      {"line\r\n\tcol", "line\n\tcol"},
      {"bell\x07 nul", "bell nul"},
      {"cut\x1b[12", "cut"},
      {"cut\x1b]no end", "cut"},
      {"end\x1b", "end"},
      {"utf8 \xe2\x9c\x93 del\x7f", "utf8 \xe2\x9c\x93 del\x7f"},
      {"[VULTR] invoice\u202efdp.exe \u2066x\u2069\n", "[VULTR] invoicefdp.exe x\n"},
  };
  // The input is streamed after a failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(sanitizeLogContent(c.in), c.want) << c.in;
}

// However the file's text falls into chunks, the panel shows it literally.
TEST(LogViewerText, ChunkBordersNeverMakeTags) {
  // The text mixes bracketed words that look like style tags with plain bracketed names, over two
  // lines.
  const std::string lines = "[red]alarm [HETZNER] x[::b]y[-] [#ff0000]z\n[yellow]next[-]\n";
  // The cut runs from 0 to the full size, so the empty first half and the empty second half are
  // both covered.
  for (std::size_t cut = 0; cut <= lines.size(); ++cut) {
    // Null application and scheduler are enough here, since only AppendChunk and GetPlainText are
    // used.
    auto view = NewLogViewer(nullptr, nullptr, "unused");
    // The panel starts with its own greeting line, so the expected text is that greeting plus the
    // file text.
    std::string before = view->GetPlainText();
    view->AppendChunk(lines.substr(0, cut));
    view->AppendChunk(lines.substr(cut));
    EXPECT_EQ(view->GetPlainText(), before + lines) << "cut at " << cut;
  }
}

// A pass that reads many chunks (a long listing's answers) hands them to the loop at once:
// one draw, not one per chunk.
TEST(LogViewerText, OnePassDrawsOnce) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ui-tail-draws-" + std::to_string(::getpid()) + ".log")).string();
  std::string text;
  // 400 lines of about 40 bytes each, well past 10 KiB, so one pass reads more than ten 1024-byte
  // chunks.
  for (int i = 0; i < 400; ++i) text += "[VULTR] OUT: [{\"id\": \"" + std::to_string(i) + "\", \"label\": \"box\"}]\n";
  ASSERT_GT(text.size(), 10u * 1024);
  std::ofstream(path) << text;
  auto screen = std::make_shared<tui::MemoryScreen>(60, 10);
  auto app = std::make_shared<tui::Application>(screen);
  auto sched = std::make_shared<testing::ManualScheduler>();
  auto view = NewLogViewer(app, sched, path);
  const std::string before = view->GetPlainText();
  const int draws = screen->PresentCount();
  view->StartTailing();
  sched->Tick(std::chrono::seconds(1));
  ASSERT_TRUE(sched->Settle(*app));
  EXPECT_EQ(view->GetPlainText(), before + text);
  // The draw count is taken after construction, so only draws caused by the pass are counted.
  EXPECT_EQ(screen->PresentCount() - draws, 1);
  // The scheduler's task is joined before the file is removed under it.
  sched->JoinAll();
  std::filesystem::remove(path);
}

class LogTailFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel runs of the suite apart. The remove clears a file
    // left by an earlier run.
    path_ = (std::filesystem::temp_directory_path() / ("ui-tail-" + std::to_string(::getpid()) + ".log")).string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Append(const std::string& s) { std::ofstream(path_, std::ios::app) << s; }
  LogTail Tail(std::uint64_t startBytes = LogTail::kStartBytes) {
    // The path lambda always names the same file, so no date turnover is involved here.
    return LogTail([p = path_] { return p; }, startBytes);
  }
  std::vector<std::string> Pass(LogTail& t) {
    std::vector<std::string> chunks;
    t.Pass([&](std::string c) { chunks.push_back(std::move(c)); });
    return chunks;
  }
  std::string path_;
};

TEST_F(LogTailFile, ChunksOfAtMost1024AndOnlyNewText) {
  LogTail t = Tail();
  // The first pass runs before the file exists.
  EXPECT_TRUE(Pass(t).empty());  // missing file: nothing, no error
  Append(std::string(3000, 'x'));
  auto chunks = Pass(t);
  // 3000 bytes split as 1024 + 1024 + 952.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 1024u);
  EXPECT_EQ(chunks[1].size(), 1024u);
  EXPECT_EQ(chunks[2].size(), 952u);
  // The position is now 3000, so an unchanged file yields no chunks.
  EXPECT_TRUE(Pass(t).empty());
  Append("new line\n");
  EXPECT_EQ(Pass(t), std::vector<std::string>{"new line\n"});
}

TEST_F(LogTailFile, ShrunkFileShowsNothingUntilItGrowsPast) {
  LogTail t = Tail();
  Append("0123456789\n");
  Pass(t);
  // The file shrinks from 11 bytes to 4, below the position of 11.
  std::ofstream(path_, std::ios::trunc) << "abc\n";
  EXPECT_TRUE(Pass(t).empty());
  Append("defghijklmn\n");  // now 16 bytes, past the old position of 11
  // The new text is "abc\ndefghijklmn\n". Byte 11 is the "k", so only "klmn\n" is new to the tail.
  EXPECT_EQ(Pass(t), std::vector<std::string>{"klmn\n"});
}

// A long file is read from its first whole line within the last bytes, never whole.
TEST_F(LogTailFile, StartsAtTheFirstWholeLineNearTheEnd) {
  struct Case {
    std::string file;
    std::uint64_t startBytes;
    std::string want;
  } cases[] = {
      {"aaaa\nbbbb\ncccc\n", 100, "aaaa\nbbbb\ncccc\n"},
      {"aaaa\nbbbb\ncccc\n", 15, "aaaa\nbbbb\ncccc\n"},
      {"aaaa\nbbbb\ncccc\n", 7, "cccc\n"},  // the window starts inside "bbbb"
      {"aaaa\nbbbb\ncccc\n", 6, "cccc\n"},  // ... on its line end
      {"aaaa\nbbbb\ncccc\n", 5, "cccc\n"},  // ... right after it: "cccc" is whole
      {"aaaa\nbbbb\ncc", 4, "cc"},          // an unfinished last line
      {"aaaa\nbbbbbbbbbb", 4, "bbbb"},      // no line starts in the window
  };
  // Each case starts from a fresh file and a new LogTail, so no position carries over between
  // cases.
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    Append(c.file);
    LogTail t = Tail(c.startBytes);
    std::string got;
    for (auto& chunk : Pass(t)) got += chunk;
    EXPECT_EQ(got, c.want) << c.file << " / " << c.startBytes;
    // After the start read, the tail behaves like any other: only the appended line comes next.
    Append("next\n");
    EXPECT_EQ(Pass(t), std::vector<std::string>{"next\n"}) << c.file << " / " << c.startBytes;
  }
}

// The panel on the program's path: today's file by its clock, the next day's after
// midnight, with what the old day got after the last pass.
TEST(LogViewerTail, FollowsTheNextDaysFileAfterMidnight) {
  namespace fs = std::filesystem;
  // The directory is emptied first, so files from an earlier run of the same process id cannot
  // show up.
  const fs::path home = fs::temp_directory_path() / ("ui-tail-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  // APPDATA is saved here and restored or unset at the end, so later tests see the environment as
  // it was.
  const char* oldAppdata = std::getenv("APPDATA");
  const std::string savedAppdata = oldAppdata ? oldAppdata : "";
  ::setenv("APPDATA", home.c_str(), 1);

  std::tm late{};
  late.tm_year = 2025 - 1900;
  late.tm_mon = 2;
  late.tm_mday = 4;
  late.tm_hour = 23;
  late.tm_min = 59;
  late.tm_sec = 59;
  // With tm_isdst at -1, mktime works out daylight saving itself, so the time is one second before
  // local midnight.
  late.tm_isdst = -1;
  const auto beforeMidnight = std::chrono::system_clock::from_time_t(std::mktime(&late));
  // The clock lambda reads this atomic value while the test changes it between passes.
  std::atomic<std::chrono::system_clock::time_point> now{beforeMidnight};
  const std::string dayOne = activitylog::LogPathAt(beforeMidnight);
  const std::string dayTwo = activitylog::LogPathAt(beforeMidnight + std::chrono::seconds(2));
  // Two seconds later falls on the next day, so the two days' paths must differ for the test to
  // mean anything.
  ASSERT_NE(dayOne, dayTwo);

  auto app = std::make_shared<tui::Application>(std::make_shared<tui::MemoryScreen>(60, 10));
  auto sched = std::make_shared<testing::ManualScheduler>();
  // An empty path makes the panel ask LogPathAt with the injected clock at every pass.
  auto view = NewLogViewer(app, sched, "", [&] { return now.load(); });
  const std::string first = view->GetPlainText();
  std::ofstream(dayOne, std::ios::app) << "one\n";
  view->StartTailing();
  auto pass = [&] {
    sched->Tick(std::chrono::seconds(1));
    ASSERT_TRUE(sched->Settle(*app));
  };
  pass();
  EXPECT_EQ(view->GetPlainText(), first + "one\n");

  std::ofstream(dayOne, std::ios::app) << "late\n";
  std::ofstream(dayTwo, std::ios::app) << "two\n";
  // "late" reaches day one after the last pass, so the next pass must read it before moving to day
  // two.
  now = beforeMidnight + std::chrono::seconds(2);
  pass();
  EXPECT_EQ(view->GetPlainText(), first + "one\nlate\ntwo\n");
  std::ofstream(dayOne, std::ios::app) << "stray\n";
  std::ofstream(dayTwo, std::ios::app) << "three\n";
  pass();
  // "stray" is absent: once the tail has moved to day two, the old file is no longer read.
  EXPECT_EQ(view->GetPlainText(), first + "one\nlate\ntwo\nthree\n");

  sched->JoinAll();
  if (oldAppdata)
    ::setenv("APPDATA", savedAppdata.c_str(), 1);
  else
    ::unsetenv("APPDATA");
  fs::remove_all(home);
}

}  // namespace
}  // namespace tarnwig::ui
