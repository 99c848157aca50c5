// A task pool for tests: every task on a thread of its own, counted while it runs and
// joined at the end; timers fire only when the test says so. Test code only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/tasks.hpp"

namespace tarnwig::platform {

class ManualTaskPool : public TaskPool {
 public:
  // runsTasks false: Go drops its tasks (a view's background fetch
  // that a test leaves out).
  explicit ManualTaskPool(bool runsTasks = true) : runsTasks_(runsTasks) {}
  ~ManualTaskPool() override { JoinAll(); }

  void After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard l(mu_);
    afters_.push_back({delay, std::move(fn)});
  }
  void Every(std::chrono::milliseconds period, std::function<void()> fn, bool runNow) override {
    std::lock_guard l(mu_);
    everies_.push_back({period, std::move(fn), runNow});
  }
  void Go(std::function<void()> fn) override {
    if (runsTasks_) Spawn(std::move(fn));
  }

  // Fires every pending one-shot timer, each on a task of its own.
  void FireAfters() {
    std::vector<Timer> due;
    {
      std::lock_guard l(mu_);
      due.swap(afters_);
    }
    for (auto& t : due) Spawn(std::move(t.fn));
  }
  // One tick of every repeating timer with that period.
  void Tick(std::chrono::milliseconds period) {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard l(mu_);
      for (auto& e : everies_)
        if (e.period == period) fns.push_back(e.fn);
    }
    for (auto& fn : fns) Spawn(fn);
  }
  std::vector<std::chrono::milliseconds> AfterDelays() {
    std::lock_guard l(mu_);
    std::vector<std::chrono::milliseconds> out;
    for (auto& t : afters_) out.push_back(t.delay);
    return out;
  }
  std::vector<std::chrono::milliseconds> EveryPeriods() {
    std::lock_guard l(mu_);
    std::vector<std::chrono::milliseconds> out;
    for (auto& e : everies_) out.push_back(e.period);
    return out;
  }
  int Active() const { return active_.load(); }

  void JoinAll() {
    std::vector<std::thread> ts;
    {
      std::lock_guard l(mu_);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

 private:
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };
  struct Repeat {
    std::chrono::milliseconds period;
    std::function<void()> fn;
    bool runNow;
  };
  void Spawn(std::function<void()> fn) {
    ++active_;
    std::lock_guard l(mu_);
    threads_.emplace_back([this, fn = std::move(fn)] {
      fn();
      --active_;
    });
  }
  std::mutex mu_;
  std::vector<Timer> afters_;
  std::vector<Repeat> everies_;
  std::vector<std::thread> threads_;
  std::atomic<int> active_{0};
  const bool runsTasks_ = true;
};

}  // namespace tarnwig::platform
