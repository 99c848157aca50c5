#include "internal/startup/spinner.hpp"

#include <mutex>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwig::startup
