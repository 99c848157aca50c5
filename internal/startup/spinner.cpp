#include "internal/platform/format.hpp"
#include "internal/startup/spinner.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <thread>

#include "internal/startup/text.hpp"

namespace tarnwig::startup {
namespace {
constexpr std::size_t kWidth = 40;
}

MultiSpinner::MultiSpinner(std::vector<std::string> labels, SpinnerOptions options)
    : labels_(std::move(labels)), options_(std::move(options)) {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    lines_.push_back(platform::Sprintf("Checking %s...", labels_[i]));
    doneFlags_.push_back(false);
    lineByLabel_.emplace(labels_[i], i);
  }
}

MultiSpinner::~MultiSpinner() {
  if (running_) Stop();
}

std::string MultiSpinner::formatLine(std::size_t i, std::size_t n) const {
  std::lock_guard lock(mu_);
  return formatLineLocked(i, n);
}

std::string MultiSpinner::formatLineLocked(std::size_t i, std::size_t n) const {
  std::string text = ShortenCodePoints(lines_[i], kWidth, kWidth - 3);
  std::size_t width = CountCodePoints(text);
  std::string padding(width < kWidth ? kWidth - width : 0, ' ');
  if (doneFlags_[i]) return platform::Sprintf("  %s %s%s", "\033[32m✓\033[0m", text, padding);
  return platform::Sprintf("  \033[36m%s\033[0m %s%s", kSpinnerFrames[n % 10], text, padding);
}

void MultiSpinner::Start() {
  {
    std::lock_guard lock(mu_);
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) out += formatLineLocked(i, 0) + "\n";
    options_.write(out);
    stop_ = false;
  }
  running_ = true;
  task_.emplace(*options_.pool, [this] { animate(); });
}

// REQUIRES: mu_ held.
void MultiSpinner::redraw(std::size_t n) {
  // One write per frame, so a frame is never interleaved with itself.
  std::string out = fmt::format("\033[{}A", labels_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) out += "\r" + formatLineLocked(i, n) + "\n";
  options_.write(out);
}

void MultiSpinner::animate() {
  std::size_t n = 0;
  std::unique_lock lock(mu_);
  while (!stop_) {
    redraw(n);
    // Waiting on the stop signal instead of sleeping lets Stop return without a frame's delay.
    if (stopCv_.wait_for(lock, options_.frameInterval, [this] { return stop_; })) break;
    ++n;
  }
  redraw(n);
}

void MultiSpinner::Stop() {
  if (!running_) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  task_->Wait();  // the task's end is the done signal: the final frame has been written
  task_.reset();
  running_ = false;
  options_.flush();
  if (options_.settle.count() > 0) std::this_thread::sleep_for(options_.settle);
}

void MultiSpinner::MarkDone(const std::string& label, const std::string& text) {
  std::lock_guard lock(mu_);
  auto it = lineByLabel_.find(label);
  if (it == lineByLabel_.end()) return;
  doneFlags_[it->second] = true;
  if (!text.empty()) lines_[it->second] = text;
}

}  // namespace tarnwig::startup
