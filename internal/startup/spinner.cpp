#include "internal/platform/format.hpp"
#include "internal/startup/spinner.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <thread>

#include "internal/startup/text.hpp"

namespace tarnwig::startup {
namespace {
constexpr std::size_t kWidth = 40;

std::size_t visibleWidth(const std::string& line) { return CountCodePoints(SanitizeForConsole(line)); }
}  // namespace

TermSize ConsoleSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

BlockFit FitBlock(TermSize size, std::size_t lines, std::size_t widest) {
  if (size.rows != 0 && size.rows <= lines) return BlockFit::TooShort;
  if (size.columns != 0 && widest > size.columns) return BlockFit::TooNarrow;
  return BlockFit::Fits;
}

MultiSpinner::MultiSpinner(std::vector<std::string> labels, SpinnerOptions options)
    : labels_(std::move(labels)), options_(std::move(options)) {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    lines_.push_back(platform::Sprintf("Checking %s...", labels_[i]));
    doneFlags_.push_back(false);
    lineByLabel_.emplace(labels_[i], i);
  }
  shown_.assign(labels_.size(), false);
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

// REQUIRES: mu_ held.
std::string MultiSpinner::screenLine(std::size_t i, std::size_t n, TermSize size) const {
  // On the screen a line is as wide as its text: its padding could only make the terminal
  // wrap it. What a longer text left behind is cleared instead.
  std::string line = formatLineLocked(i, n);
  line.erase(line.find_last_not_of(' ') + 1);
  return size.columns == 0 ? line : CutToColumns(line, size.columns);
}

void MultiSpinner::Start() {
  {
    std::lock_guard lock(mu_);
    stop_ = false;
    paused_ = false;
    shown_.assign(labels_.size(), false);
    const TermSize size = options_.size();
    animating_ = FitBlock(size, labels_.size(), 0) == BlockFit::Fits;
    if (animating_) drawBlock(0, size, /*inPlace=*/false);
  }
  running_ = true;
  options_.stops->Take();
  task_.emplace(*options_.pool, [this] { animate(); });
}

// REQUIRES: mu_ held.
void MultiSpinner::drawBlock(std::size_t n, TermSize size, bool inPlace) {
  // One write per frame, so a frame is never interleaved with itself.
  std::string out = inPlace ? fmt::format("\033[{}A", labels_.size()) : std::string();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string line = screenLine(i, n, size);
    const std::size_t width = visibleWidth(line);
    widest_ = std::max(widest_, width);
    if (inPlace) {
      out += "\r" + line;
      // A line as wide as the terminal leaves the cursor on its last character, which the
      // clearing would take; there is nothing behind it to clear anyway.
      if (size.columns == 0 || width < size.columns) out += "\033[K";
    } else {
      out += line;
    }
    out += "\n";
    shown_[i] = doneFlags_[i];
  }
  options_.write(out);
  blockShown_ = true;
}

// REQUIRES: mu_ held.
void MultiSpinner::printResults(TermSize size) {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!doneFlags_[i] || shown_[i]) continue;
    out += screenLine(i, 0, size) + "\n";
    shown_[i] = true;
  }
  if (!out.empty()) options_.write(out);
}

// REQUIRES: mu_ held.
void MultiSpinner::stopAnimating() {
  // What the block shows stays as it is; the results it does not show yet follow below.
  animating_ = false;
  blockShown_ = false;
}

// REQUIRES: mu_ held and not paused.
void MultiSpinner::redraw(std::size_t n, bool last) {
  const TermSize size = options_.size();
  if (animating_) {
    // A block drawn anew below what was written meanwhile only needs to fit as it is drawn.
    switch (FitBlock(size, labels_.size(), blockShown_ ? widest_ : 0)) {
      case BlockFit::Fits: drawBlock(n, size, /*inPlace=*/blockShown_); return;
      // Rows given up are not given back the same by every terminal: printing from here on.
      case BlockFit::TooShort: stopAnimating(); break;
      // A wrapped line comes back whole once the terminal is wide again; until then the
      // block's place is unknown.
      case BlockFit::TooNarrow:
        if (!last) return;
        stopAnimating();
        break;
    }
  }
  printResults(size);
}

void MultiSpinner::animate() {
  std::size_t n = 0;
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (options_.stops->Asked()) {
      // Held across the stop: no frame may be drawn between the block going and the stop.
      takeBlockOff();
      options_.stops->StopHere();
      // Gone on: the next frame draws the block anew below what the shell wrote.
    }
    if (!paused_) redraw(n, /*last=*/false);
    // Waiting on the stop signal instead of sleeping lets Stop return without a frame's delay.
    if (stopCv_.wait_for(lock, options_.frameInterval, [this] { return stop_; })) break;
    ++n;
  }
  if (!paused_) redraw(n, /*last=*/true);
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
  // A stop asked since the last frame happens now, below the final block.
  options_.stops->Leave();
  if (options_.settle.count() > 0) std::this_thread::sleep_for(options_.settle);
}

void MultiSpinner::MarkDone(const std::string& label, const std::string& text) {
  std::lock_guard lock(mu_);
  auto it = lineByLabel_.find(label);
  if (it == lineByLabel_.end()) return;
  doneFlags_[it->second] = true;
  if (!text.empty()) lines_[it->second] = text;
}

void MultiSpinner::Pause() {
  std::lock_guard lock(mu_);
  if (paused_) return;
  paused_ = true;
  takeBlockOff();
}

// REQUIRES: mu_ held.
void MultiSpinner::takeBlockOff() {
  if (!animating_ || !blockShown_) return;
  if (FitBlock(options_.size(), labels_.size(), widest_) != BlockFit::Fits) {
    // Where the block is cannot be known: what is written now goes below it, and so do the
    // results from now on.
    stopAnimating();
    return;
  }
  // Up to the block's first line and everything from there cleared: what is written now
  // stands where the block stood, and no stale copy of it stays above.
  options_.write(fmt::format("\033[{}A\r\033[J", labels_.size()));
  options_.flush();
  blockShown_ = false;
  shown_.assign(labels_.size(), false);
}

void MultiSpinner::Resume() {
  std::lock_guard lock(mu_);
  // The next frame draws the block anew below what was written meanwhile.
  paused_ = false;
}

}  // namespace tarnwig::startup
