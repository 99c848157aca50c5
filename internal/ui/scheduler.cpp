/*
 * Runs callbacks on detached threads: After sleeps once and then calls, Every calls repeatedly for
 * as long as the process lives, and Go calls at once. Nothing joins or cancels these threads, so
 * whatever a callback captures must outlive it.
 */
#include "internal/ui/scheduler.hpp"

#include <thread>

namespace tarnwig::ui {
namespace {

class RealScheduler : public Scheduler {
 public:
  void After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::thread([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    }).detach();
  }
  // With runNow, the first call comes at once; otherwise it comes after one period. If a 100 ms
  // period sees a tick take 250 ms, next (100) is behind now (250), so the next tick waits a full
  // period from now instead of firing at once.
  void Every(std::chrono::milliseconds period, std::function<void()> fn, bool runNow) override {
    std::thread([period, runNow, fn = std::move(fn)] {
      auto next = std::chrono::steady_clock::now() + (runNow ? std::chrono::milliseconds(0) : period);
      for (;;) {
        std::this_thread::sleep_until(next);
        fn();
        next += period;
        // A tick that overran its period is not caught up in a burst.
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + period;
      }
    }).detach();
  }
  void Go(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
};

}  // namespace

std::shared_ptr<Scheduler> NewRealScheduler() { return std::make_shared<RealScheduler>(); }

}  // namespace tarnwig::ui
