// The timer and task seam of the terminal UI: the splash timer, the refresh ticker, the
// log tail and every background task start through it, so tests decide when they run and
// never sleep. Callable from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwig::ui {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs fn once, on a task of its own, after delay.
  virtual void After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Runs fn every period on one task of its own, for the whole run; each run starts after
  // the previous one ended. The first run is at once with runNow, else after one period.
  virtual void Every(std::chrono::milliseconds period, std::function<void()> fn, bool runNow = false) = 0;
  // Runs fn on a task of its own now.
  virtual void Go(std::function<void()> fn) = 0;
};

// A few long-lived workers and one timer thread on the steady clock; a task finding every
// worker busy still starts at once. Nothing is awaited at exit.
std::shared_ptr<Scheduler> NewRealScheduler();

}  // namespace tarnwig::ui
