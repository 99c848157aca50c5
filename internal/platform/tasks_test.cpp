#include "internal/platform/tasks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/tasks_testing.hpp"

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

// Keeps every task until the test runs them, or never does.
class HeldPool : public TaskPool {
 public:
  void After(std::chrono::milliseconds, std::function<void()>) override {}
  void Every(std::chrono::milliseconds, std::function<void()>, bool) override {}
  void Go(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    held_.push_back(std::move(fn));
  }
  void RunHeld() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard l(mu_);
      fns.swap(held_);
    }
    for (auto& fn : fns) fn();
  }

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> held_;
};

// One task at a time, in order: a task waiting for a later one waits for ever.
class OneWorkerPool : public TaskPool {
 public:
  void After(std::chrono::milliseconds, std::function<void()>) override {}
  void Every(std::chrono::milliseconds, std::function<void()>, bool) override {}
  void Go(std::function<void()> fn) override { lane_->Submit(std::move(fn)); }

 private:
  std::shared_ptr<Lane> lane_ = std::make_shared<Lane>(NewTaskPool());
};

TEST(JobTest, WaitRunsWorkNoTaskTookAndALateTaskFindsNothingToDo) {
  auto pool = std::make_shared<HeldPool>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto waited = std::make_shared<Latch>(1);
  // A Wait that needs the held task fails here instead of hanging the test.
  std::thread([pool, runs, waited] {
    {
      Job job(*pool, [runs] { ++*runs; });
      job.Wait();
    }
    waited->Arrive();
  }).detach();
  ASSERT_TRUE(waited->Wait());
  EXPECT_EQ(runs->load(), 1);
  pool->RunHeld();  // the Job is gone by now
  EXPECT_EQ(runs->load(), 1);
}

TEST(JobTest, TheOwnerWaitsForATaskStillRunning) {
  auto pool = NewTaskPool();
  auto started = std::make_shared<Latch>(1);
  std::atomic<bool> finished{false};
  {
    Job job(*pool, [&] {
      started->Arrive();
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    ASSERT_TRUE(started->Wait());
  }
  EXPECT_TRUE(finished);
}

TEST(RunEachTest, EveryIndexRunsOnceWhateverThePoolAndCallerDo) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<TaskPool>()> pool;
    bool fromATaskOfThePool;
    bool together;  // every fn waits for all the others
  };
  const Case cases[] = {
      {"real pool", [] { return NewTaskPool(); }, false, true},
      {"from a task of the real pool", [] { return NewTaskPool(); }, true, true},
      {"tasks held", [] { return std::make_shared<HeldPool>(); }, false, false},
      {"tasks dropped", [] { return std::make_shared<ManualTaskPool>(false); }, false, false},
      {"from the one busy worker", [] { return std::make_shared<OneWorkerPool>(); }, true, false},
  };
  constexpr std::size_t kN = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Run {
      std::shared_ptr<TaskPool> pool;
      std::array<std::atomic<int>, kN> runs{};
      Latch all{kN};
      Latch returned{1};
      bool allMet = true;  // written by the fns, read after RunEach returned
      std::mutex mu;
    };
    auto r = std::make_shared<Run>();
    r->pool = c.pool();
    const bool together = c.together;
    auto fanOut = [r, together] {
      RunEach(*r->pool, kN, [&r, together](std::size_t i) {
        ++r->runs[i];
        if (!together) return;
        r->all.Arrive();
        if (!r->all.Wait()) {
          std::lock_guard l(r->mu);
          r->allMet = false;
        }
      });
      r->returned.Arrive();
    };
    // A fan-out that deadlocks fails here instead of hanging the test.
    if (c.fromATaskOfThePool) {
      r->pool->Go(fanOut);
    } else {
      std::thread(fanOut).detach();
    }
    ASSERT_TRUE(r->returned.Wait());
    for (std::size_t i = 0; i < kN; ++i) EXPECT_EQ(r->runs[i].load(), 1) << i;
    std::lock_guard l(r->mu);
    EXPECT_TRUE(r->allMet);
  }
}

}  // namespace
}  // namespace tarnwig::platform
