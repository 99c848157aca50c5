#include "internal/platform/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwig::platform {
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

TEST(TaskPoolTest, TasksRunTogetherEvenBeyondTheKeptWorkers) {
  // Each task waits for all the others: a pool that queued any of them would never finish.
  constexpr int kTasks = 20;
  auto s = NewTaskPool();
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

TEST(TaskPoolTest, TimersFireAndRepeatsNeverOverlap) {
  auto s = NewTaskPool();
  auto fired = std::make_shared<Latch>(1);
  auto start = std::chrono::steady_clock::now();
  s->After(30ms, [fired] { fired->Arrive(); });
  ASSERT_TRUE(fired->Wait());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  auto inside = std::make_shared<std::atomic<int>>(0);
  auto overlapped = std::make_shared<std::atomic<bool>>(false);
  auto runs = std::make_shared<Latch>(4);
  // Each run outlasts the period; the next still waits for it to end.
  s->Every(
      5ms,
      [inside, overlapped, runs] {
        if (inside->fetch_add(1) != 0) *overlapped = true;
        std::this_thread::sleep_for(15ms);
        inside->fetch_sub(1);
        runs->Arrive();
      },
      /*runNow=*/true);
  ASSERT_TRUE(runs->Wait());
  EXPECT_FALSE(*overlapped);
}

// A lane keeps the order of each submitter and runs one task at a time, on pool tasks.
TEST(LaneTest, OneAtATimeInSubmitOrder) {
  auto lane = std::make_shared<Lane>(NewTaskPool());
  constexpr int kThreads = 4, kEach = 50;
  std::mutex mu;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> running{0}, peak{0};
  auto done = std::make_shared<Latch>(kThreads * kEach);
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t)
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        lane->Submit([&, t, i] {
          int now = ++running;
          for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {}
          {
            std::lock_guard l(mu);
            seen[t].push_back(i);
          }
          --running;
          done->Arrive();
        });
    });
  for (auto& s : submitters) s.join();
  ASSERT_TRUE(done->Wait());
  EXPECT_EQ(peak.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> want(kEach);
    for (int i = 0; i < kEach; ++i) want[i] = i;
    EXPECT_EQ(seen[t], want) << "submitter " << t;
  }
}

}  // namespace
}  // namespace tarnwig::platform
