#include "internal/ui/common/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwig::ui {
namespace {

using namespace std::chrono_literals;

// Counts down to zero; Wait gives up after a while so a fault fails instead of hanging.
class Latch {
 public:
  explicit Latch(int n) : n_(n) {}
  void Arrive() {
    std::lock_guard l(mu_);
    if (--n_ <= 0) cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return n_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
};

TEST(RealSchedulerTest, TasksRunTogetherEvenBeyondTheKeptWorkers) {
  // Each task waits for all the others: a pool that queued any of them would never finish.
  constexpr int kTasks = 20;
  auto s = NewRealScheduler();
  auto all = std::make_shared<Latch>(kTasks);
  auto done = std::make_shared<Latch>(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    s->Go([all, done] {
      all->Arrive();
      if (all->Wait()) done->Arrive();
    });
  }
  EXPECT_TRUE(done->Wait());
  // Workers are reused afterwards.
  auto again = std::make_shared<Latch>(1);
  s->Go([again] { again->Arrive(); });
  EXPECT_TRUE(again->Wait());
}

TEST(RealSchedulerTest, TimersFireAndRepeatsNeverOverlap) {
  auto s = NewRealScheduler();
  auto fired = std::make_shared<Latch>(1);
  auto start = std::chrono::steady_clock::now();
  s->After(30ms, [fired] { fired->Arrive(); });
  ASSERT_TRUE(fired->Wait());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  auto inside = std::make_shared<std::atomic<int>>(0);
  auto overlapped = std::make_shared<std::atomic<bool>>(false);
  auto runs = std::make_shared<Latch>(4);
  // Each run outlasts the period; the next still waits for it to end.
  s->Every(5ms, [inside, overlapped, runs] {
    if (inside->fetch_add(1) != 0) *overlapped = true;
    std::this_thread::sleep_for(15ms);
    inside->fetch_sub(1);
    runs->Arrive();
  }, /*runNow=*/true);
  ASSERT_TRUE(runs->Wait());
  EXPECT_FALSE(*overlapped);
}

}  // namespace
}  // namespace tarnwig::ui
