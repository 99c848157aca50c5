// The live multi-line console spinner shown while the provider checks run: one line per
// label, redrawn in place every frame by a task of the pool, each cut to the terminal's width.
// Where the block does not fit the rows, it prints each check's result once instead. While
// the terminal is narrower than a line it drew (which the terminal may have wrapped), it
// draws nothing until it is wide enough again, or until Stop, which then prints the results.
// A stop (Ctrl-Z) while it runs waits for its next frame, which takes the block off the
// screen first; going on, it draws the block anew below what the shell wrote meanwhile.
// MarkDone, Pause and Resume may be called from any thread; Start and Stop from the owning
// thread only. While it runs and is not paused, nothing else may write to the console.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/console_stops.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::startup {

// A terminal's size; 0 where it is not known (not a terminal).
struct TermSize {
  std::size_t columns = 0;
  std::size_t rows = 0;
};
// The size of the terminal on standard output.
TermSize ConsoleSize();

// Whether a block of `lines` lines, the widest of them drawn `widest` columns wide, can be
// redrawn in place on a terminal of `size`: it needs its lines and the cursor's line below
// them on the screen, and none of its lines wider than the terminal. Unknown sizes fit.
enum class BlockFit { Fits, TooNarrow, TooShort };
BlockFit FitBlock(TermSize size, std::size_t lines, std::size_t widest);

struct SpinnerOptions {
  std::function<void(std::string_view)> write;                 // the console; required
  std::function<void()> flush = [] {};                         // flushes the console
  std::function<TermSize()> size = [] { return TermSize{}; };  // asked at every frame
  std::chrono::milliseconds frameInterval{80};
  std::chrono::milliseconds settle{50};                                       // pause after the last frame
  std::shared_ptr<platform::TaskPool> pool = platform::Tasks();               // runs the animation
  std::shared_ptr<platform::StopTaker> stops = platform::ProcessStopTaker();  // taken from Start to Stop
};

class MultiSpinner {
 public:
  MultiSpinner(std::vector<std::string> labels, SpinnerOptions options);
  MultiSpinner(const MultiSpinner&) = delete;
  MultiSpinner& operator=(const MultiSpinner&) = delete;
  ~MultiSpinner();  // stops a running spinner

  // Draws every line once and starts the animation task.
  void Start();
  // Ends the animation after one final redraw; returns when it has been drawn.
  void Stop();
  // Marks the label's line done and, when text is not empty, replaces its text.
  void MarkDone(const std::string& label, const std::string& text);
  // Holds still for someone else's use of the console: the block is taken off the screen and
  // no frame is drawn until Resume, which draws the block anew below what was written.
  // Returns once nothing of the spinner moves.
  void Pause();
  void Resume();

  // Line i as drawn at frame n: frame or check mark, text cut and padded to 40 columns.
  // REQUIRES: i < number of labels.
  std::string formatLine(std::size_t i, std::size_t n) const;

 private:
  void animate();
  // One frame: the block redrawn in place, or the results not printed yet.
  void redraw(std::size_t n, bool last);
  void drawBlock(std::size_t n, TermSize size, bool inPlace);
  void printResults(TermSize size);
  // The block can no longer be redrawn in place: from now on results are printed.
  void stopAnimating();
  // The block off the screen, so that what is written next stands where it stood.
  void takeBlockOff();
  // Line i as it goes on the screen: without its padding, cut to the width.
  std::string screenLine(std::size_t i, std::size_t n, TermSize size) const;
  std::string formatLineLocked(std::size_t i, std::size_t n) const;

  std::vector<std::string> labels_;
  std::vector<std::string> lines_;
  std::vector<bool> doneFlags_;
  std::map<std::string, std::size_t> lineByLabel_;
  SpinnerOptions options_;

  mutable std::mutex mu_;  // all below but running_ and task_
  std::condition_variable stopCv_;
  bool stop_ = false;
  bool paused_ = false;
  bool animating_ = true;    // false: results are printed once each instead
  bool blockShown_ = false;  // the block is on the screen above the cursor
  std::size_t widest_ = 0;   // the widest line drawn at the block's place
  std::vector<bool> shown_;  // the line's result is on the screen
  bool running_ = false;
  std::optional<platform::Job> task_;
};

inline constexpr const char* kSpinnerFrames[10] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

}  // namespace tarnwig::startup
