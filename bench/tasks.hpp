// A scheduler for benchmarks: every task on a thread of its own, counted while it runs;
// timers never fire, or (firesAfters) an After fires at once. No repeating timers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "internal/platform/tasks.hpp"

namespace tarnwig::bench {

class ThreadTasks : public platform::TaskPool {
 public:
  explicit ThreadTasks(bool firesAfters = false) : firesAfters_(firesAfters) {}
  void After(std::chrono::milliseconds, std::function<void()> fn) override {
    if (firesAfters_) Go(std::move(fn));
  }
  void Every(std::chrono::milliseconds, std::function<void()>, bool) override {}
  void Go(std::function<void()> fn) override {
    ++running;
    std::thread([this, fn = std::move(fn)] {
      fn();
      --running;
    }).detach();
  }
  std::atomic<int> running{0};

 private:
  const bool firesAfters_;
};

}  // namespace tarnwig::bench
