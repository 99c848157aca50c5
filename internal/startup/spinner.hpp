// The live multi-line console spinner shown while the provider checks run: one line per
// label, redrawn in place every frame by a task of the pool. MarkDone may be called from any
// thread; Start and Stop from the owning thread only. While it runs, nothing else may write
// to the console.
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

#include "internal/platform/tasks.hpp"

namespace tarnwig::startup {

struct SpinnerOptions {
  std::function<void(std::string_view)> write;  // the console; required
  std::function<void()> flush = [] {};          // flushes the console
  std::chrono::milliseconds frameInterval{80};
  std::chrono::milliseconds settle{50};                          // pause after the last frame
  std::shared_ptr<platform::TaskPool> pool = platform::Tasks();  // runs the animation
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

  // Line i as drawn at frame n: frame or check mark, text cut and padded to 40 columns.
  // REQUIRES: i < number of labels.
  std::string formatLine(std::size_t i, std::size_t n) const;

 private:
  void animate();
  void redraw(std::size_t n);
  std::string formatLineLocked(std::size_t i, std::size_t n) const;

  std::vector<std::string> labels_;
  std::vector<std::string> lines_;
  std::vector<bool> doneFlags_;
  std::map<std::string, std::size_t> lineByLabel_;
  SpinnerOptions options_;

  mutable std::mutex mu_;  // lines_, doneFlags_, stop_
  std::condition_variable stopCv_;
  bool stop_ = false;
  bool running_ = false;
  std::optional<platform::Job> task_;
};

inline constexpr const char* kSpinnerFrames[10] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

}  // namespace tarnwig::startup
