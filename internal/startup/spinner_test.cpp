#include "internal/startup/spinner.hpp"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/console_stops.hpp"
#include "internal/platform/tasks_testing.hpp"
#include "internal/startup/text.hpp"

namespace tarnwig::startup {
namespace {

struct Recorder {
  std::mutex mu;
  std::string text;
  SpinnerOptions options() {
    return {.write =
                [this](std::string_view t) {
                  std::lock_guard l(mu);
                  text.append(t);
                },
            .frameInterval = std::chrono::milliseconds(1),
            .settle = std::chrono::milliseconds(0)};
  }
  std::string all() {
    std::lock_guard l(mu);
    return text;
  }
  void add(std::string_view t) {
    std::lock_guard l(mu);
    text.append(t);
  }
};

// A terminal whose size the test sets. Every frame asks for it once, first, so waiting for
// two more asks means a whole frame was drawn at the size set before.
class Terminal {
 public:
  explicit Terminal(TermSize size) : size_(size) {}
  TermSize get() {
    std::lock_guard l(mu_);
    ++asks_;
    cv_.notify_all();
    return size_;
  }
  void set(TermSize size) {
    std::lock_guard l(mu_);
    size_ = size;
  }
  void waitFrames(int frames) {
    std::unique_lock l(mu_);
    const int until = asks_ + frames + 1;
    ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(5), [&] { return asks_ >= until; }));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  TermSize size_;
  int asks_ = 0;
};

// The visible text of a line: escape sequences removed.
std::string visible(const std::string& line) { return SanitizeForConsole(line); }

TEST(MultiSpinnerTest, LinesAreCutAndPaddedToFortyColumns) {
  Recorder rec;
  MultiSpinner sp({"A", "B", "C", "D"}, rec.options());
  sp.MarkDone("A", std::string(40, 'a'));
  sp.MarkDone("B", std::string(41, 'b'));
  sp.MarkDone("C", "Zürich ☁ short");

  EXPECT_EQ(sp.formatLine(0, 0), "  \033[32m✓\033[0m " + std::string(40, 'a'));
  EXPECT_EQ(sp.formatLine(1, 0), "  \033[32m✓\033[0m " + std::string(37, 'b') + "...");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(CountCodePoints(visible(sp.formatLine(i, 7))), 2u + 1 + 1 + 40) << i;
  // An open line shows frame n modulo 10 in cyan.
  EXPECT_EQ(sp.formatLine(3, 12), "  \033[36m⠹\033[0m Checking D..." + std::string(40 - 13, ' '));
}

TEST(MultiSpinnerTest, MarkDoneIgnoresUnknownLabelsAndKeepsTextWhenEmpty) {
  Recorder rec;
  MultiSpinner sp({"A"}, rec.options());
  sp.MarkDone("Z", "nope");
  EXPECT_NE(sp.formatLine(0, 0).find("\033[36m"), std::string::npos);
  sp.MarkDone("A", "");
  EXPECT_EQ(visible(sp.formatLine(0, 0)), "  ✓ Checking A..." + std::string(40 - 13, ' '));
}

TEST(MultiSpinnerTest, RedrawsInPlaceAndEndsOnTheFinalState) {
  Recorder rec;
  {
    MultiSpinner sp({"One", "Two"}, rec.options());
    sp.Start();
    sp.MarkDone("One", "one done");
    sp.MarkDone("Two", "two done");
    sp.Stop();
  }
  const std::string& out = rec.text;
  // First draw: plain lines; every later frame moves up by the number of labels.
  EXPECT_EQ(out.rfind("  \033[36m⠋\033[0m Checking One...", 0), 0u);
  ASSERT_NE(out.find("\033[2A\r"), std::string::npos);
  EXPECT_EQ(out.find("\033[1A"), std::string::npos);
  std::string last = out.substr(out.rfind("\033[2A"));
  EXPECT_NE(last.find("✓\033[0m one done"), std::string::npos);
  EXPECT_NE(last.find("✓\033[0m two done"), std::string::npos);
}

// Stop never waits out a frame, and never for a task the pool has not started.
TEST(MultiSpinnerTest, StopsAtOnceOnTheFinalFrameWhateverThePoolDoes) {
  struct Case {
    const char* name;
    std::shared_ptr<platform::TaskPool> pool;
  };
  const Case cases[] = {
      {"real pool", platform::NewTaskPool()},
      {"task never started", std::make_shared<platform::ManualTaskPool>(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    SpinnerOptions opts = rec.options();
    opts.frameInterval = std::chrono::hours(1);
    opts.pool = c.pool;
    const auto start = std::chrono::steady_clock::now();
    std::size_t written = 0;
    {
      MultiSpinner sp({"One"}, std::move(opts));
      sp.Start();
      sp.MarkDone("One", "one done");
      sp.Stop();
      std::lock_guard l(rec.mu);
      written = rec.text.size();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::lock_guard l(rec.mu);
    EXPECT_EQ(rec.text.size(), written) << "written after Stop";
    const std::size_t last = rec.text.rfind("\033[1A");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(rec.text.find("✓\033[0m one done", last), std::string::npos) << rec.text;
  }
}

TEST(FitBlockTest, RowsForTheBlockAndItsCursorLineAndNoLineWiderThanTheTerminal) {
  struct Case {
    TermSize size;
    std::size_t widest;
    BlockFit want;
  } cases[] = {
      {{0, 0}, 44, BlockFit::Fits},        // not a terminal
      {{44, 6}, 44, BlockFit::Fits},       // five lines and the cursor's
      {{43, 6}, 44, BlockFit::TooNarrow},  // a line drawn wider than the terminal is now
      {{20, 0}, 29, BlockFit::TooNarrow}, {{80, 5}, 10, BlockFit::TooShort},
      {{0, 5}, 10, BlockFit::TooShort},   {{10, 5}, 29, BlockFit::TooShort},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitBlock(c.size, 5, c.widest), c.want) << c.size.columns << "x" << c.size.rows << " " << c.widest;
  }
}

// The visible pieces of what was written, split where the cursor goes back or down.
std::vector<std::string> pieces(const std::string& out) {
  std::vector<std::string> all;
  std::string cur;
  for (char c : out) {
    if (c == '\r' || c == '\n') {
      all.push_back(visible(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  all.push_back(visible(cur));
  return all;
}

TEST(MultiSpinnerTest, OnANarrowTerminalEveryLineIsCutToItsWidth) {
  Recorder rec;
  Terminal term({20, 24});
  SpinnerOptions opts = rec.options();
  opts.size = [&term] { return term.get(); };
  MultiSpinner sp({"Amazon Cloud", "C"}, std::move(opts));
  sp.Start();
  sp.MarkDone("Amazon Cloud", "Amazon check complete");
  term.waitFrames(1);
  sp.Stop();
  const std::string out = rec.all();
  for (const auto& p : pieces(out)) EXPECT_LE(CountCodePoints(p), 20u) << p;
  const std::string last = out.substr(out.rfind("\033[2A"));
  EXPECT_NE(last.find("\r  \033[32m✓\033[0m Amazon check com\n"), std::string::npos) << last;
  EXPECT_NE(last.find("\r  \033[36m"), std::string::npos) << last;
  // A line shorter than the terminal clears what a longer text left behind it.
  EXPECT_NE(last.find("Checking C...\033[K\n"), std::string::npos) << last;
}

TEST(MultiSpinnerTest, WhereTheBlockDoesNotFitTheRowsEachResultIsPrintedOnce) {
  Recorder rec;
  Terminal term({80, 3});
  SpinnerOptions opts = rec.options();
  opts.size = [&term] { return term.get(); };
  MultiSpinner sp({"A", "B", "C"}, std::move(opts));
  sp.Start();
  sp.MarkDone("B", "b done");
  term.waitFrames(2);
  sp.MarkDone("A", "a done");
  sp.Stop();
  EXPECT_EQ(rec.all(), "  \033[32m✓\033[0m b done\n  \033[32m✓\033[0m a done\n");
}

// Narrowed below a line it drew, the spinner waits; wide again, it redraws in place; still
// narrow at the end, it prints what the block did not show.
TEST(MultiSpinnerTest, NarrowedWhileRunningItHoldsUntilWideAgainOrPrintsAtTheEnd) {
  for (bool widened : {true, false}) {
    SCOPED_TRACE(widened ? "widened again" : "narrow at the end");
    Recorder rec;
    Terminal term({80, 24});
    SpinnerOptions opts = rec.options();
    opts.size = [&term] { return term.get(); };
    MultiSpinner sp({"A", "B"}, std::move(opts));
    sp.Start();
    sp.MarkDone("A", "a done");
    term.waitFrames(1);
    term.set({10, 24});
    term.waitFrames(1);
    const std::size_t narrowed = rec.all().size();
    sp.MarkDone("B", "b done");
    term.waitFrames(3);
    EXPECT_EQ(rec.all().size(), narrowed) << "drawn while too narrow";
    if (widened) {
      term.set({80, 24});
      term.waitFrames(1);
    }
    sp.Stop();
    const std::string after = rec.all().substr(narrowed);
    if (widened) {
      EXPECT_EQ(after.rfind("\033[2A\r  \033[32m✓\033[0m a done\033[K\n\r  \033[32m✓\033[0m b done\033[K\n", 0), 0u)
          << after;
    } else {
      EXPECT_EQ(after, "  \033[32m✓\033[0m b done\n");
    }
  }
}

TEST(MultiSpinnerTest, PauseTakesTheBlockOffAndResumeDrawsItAnewBelow) {
  Recorder rec;
  Terminal term({80, 24});
  SpinnerOptions opts = rec.options();
  opts.size = [&term] { return term.get(); };
  MultiSpinner sp({"A", "B"}, std::move(opts));
  sp.Start();
  term.waitFrames(1);
  sp.Pause();
  const std::size_t paused = rec.all().size();
  // Someone else's turn: nothing of the spinner may come in between.
  {
    std::lock_guard l(rec.mu);
    rec.text += "  tool: question? answer\n";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sp.MarkDone("A", "a done");
  sp.Resume();
  term.waitFrames(2);
  sp.Stop();
  const std::string out = rec.all();
  const std::string erase = "\033[2A\r\033[J";
  ASSERT_GE(paused, erase.size());
  EXPECT_EQ(out.substr(paused - erase.size(), erase.size()), erase) << out;
  const std::string after = out.substr(paused);
  // Drawn anew below the question, then in place again.
  EXPECT_EQ(after.rfind("  tool: question? answer\n  \033[32m✓\033[0m a done\n  \033[36m", 0), 0u) << after;
  EXPECT_NE(after.find("\033[2A\r"), std::string::npos) << after;
}

// What a terminal shows after the bytes, line by line without trailing blanks: text,
// line ends, carriage returns, the cursor moved up (CSI n A), lines and the screen cleared
// from the cursor (CSI K, CSI J); colours dropped.
std::string Shown(std::string_view bytes) {
  std::vector<std::vector<std::string>> rows(1);
  std::size_t r = 0, c = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char ch = static_cast<unsigned char>(bytes[i]);
    if (ch == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2, n = 0;
      while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
        if (bytes[j] != ';') n = n * 10 + static_cast<std::size_t>(bytes[j] - '0');
        ++j;
      }
      if (j == bytes.size()) break;
      switch (bytes[j]) {
        case 'A': r -= std::min(r, n == 0 ? 1 : n); break;
        case 'K': rows[r].resize(std::min(rows[r].size(), c)); break;
        case 'J':
          rows[r].resize(std::min(rows[r].size(), c));
          rows.resize(r + 1);
          break;
        default: break;
      }
      i = j + 1;
      continue;
    }
    if (ch == '\r' || ch == '\n') {
      c = 0;
      if (ch == '\n' && ++r == rows.size()) rows.emplace_back();
      ++i;
      continue;
    }
    const std::size_t len = ch < 0x80 ? 1 : ch < 0xe0 ? 2 : ch < 0xf0 ? 3 : 4;
    if (rows[r].size() <= c) rows[r].resize(c + 1, " ");
    rows[r][c++] = std::string(bytes.substr(i, len));
    i += len;
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (const auto& cell : row) line += cell;
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  out.erase(out.find_last_not_of('\n') + 1);
  return out;
}

// Ctrl-Z as the process's handler passes it on while the spinner runs; the stop is the
// shell's turn on the terminal.
class ShellStops final : public platform::StopTaker {
 public:
  explicit ShellStops(Recorder& rec) : rec_(rec) {}
  void CtrlZ() {
    rec_.add("^Z");  // the terminal's echo of the key, at the cursor
    asked_ = true;
  }
  void WaitStopped() {
    std::unique_lock l(mu_);
    ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(5), [&] { return stops_ > 0; }));
  }
  void Take() override {}
  bool Asked() override { return asked_; }
  void StopHere() override {
    asked_ = false;
    rec_.add("[1]+  Stopped                 tarnwig\n$ fg\ntarnwig\n");
    std::lock_guard l(mu_);
    ++stops_;
    cv_.notify_all();
  }
  void Leave() override {}

 private:
  Recorder& rec_;
  std::atomic<bool> asked_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int stops_ = 0;
};

TEST(MultiSpinnerTest, AStopTakesTheBlockOffAndGoingOnDrawsItAnewBelowWhatTheShellWrote) {
  Recorder rec;
  Terminal term({80, 24});
  auto stops = std::make_shared<ShellStops>(rec);
  SpinnerOptions opts = rec.options();
  opts.size = [&term] { return term.get(); };
  opts.stops = stops;
  MultiSpinner sp({"A", "B", "C"}, std::move(opts));
  sp.Start();
  sp.MarkDone("A", "a done");
  term.waitFrames(1);
  stops->CtrlZ();
  stops->WaitStopped();
  sp.MarkDone("B", "b done");
  term.waitFrames(2);
  sp.MarkDone("C", "c done");
  sp.Stop();
  EXPECT_EQ(Shown(rec.all()),
            "[1]+  Stopped                 tarnwig\n$ fg\ntarnwig\n  ✓ a done\n  ✓ b done\n  ✓ c done")
      << rec.all();
}

}  // namespace
}  // namespace tarnwig::startup
