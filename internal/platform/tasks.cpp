#include "internal/platform/tasks.hpp"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/heap.hpp"
#include "internal/platform/thread_signals.hpp"

namespace tarnwig::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A stack for this thread's signal handlers while it lives: a task that overflows its own
// stack still gets the fatal-signal handler, which ends the tool runs before the process.
class SignalStack {
 public:
  SignalStack() : memory_(new char[kSize]) {
    stack_t ss{};
    ss.ss_sp = memory_.get();
    ss.ss_size = kSize;
    on_ = ::sigaltstack(&ss, nullptr) == 0;
  }
  ~SignalStack() {
    if (!on_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    (void)::sigaltstack(&off, nullptr);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  static constexpr std::size_t kSize = 128 * 1024;
  std::unique_ptr<char[]> memory_;
  bool on_ = false;
};

// Long-lived workers, so every listing is parsed in one of a few malloc arenas that are
// reused, instead of a fresh thread (and often a fresh arena) per task. One timer thread
// hands due timers to the workers. The state outlives the scheduler: workers wait on it
// until the process ends, and nothing is awaited at exit.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Workers kept for the whole run. When all are busy a task still starts at once on an
  // extra worker that ends when the queue is empty, so a hung tool never holds others up.
  static constexpr int kKeptWorkers = 8;

  void Post(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    work_.push_back(std::move(fn));
    if (static_cast<int>(work_.size()) > idle_) {
      const bool kept = workers_ < kKeptWorkers;
      ++workers_;
      lock.unlock();
      const TerminalSignalsHeld held;
      std::thread([self = shared_from_this(), kept] { self->Work(kept); }).detach();
      return;
    }
    lock.unlock();
    workCv_.notify_one();
  }

  void At(SteadyClock::time_point when, std::function<void()> fn) {
    std::unique_lock lock(mu_);
    timers_.emplace(when, std::move(fn));
    if (!timerStarted_) {
      timerStarted_ = true;
      lock.unlock();
      const TerminalSignalsHeld held;
      std::thread([self = shared_from_this()] { self->Time(); }).detach();
      return;
    }
    lock.unlock();
    timerCv_.notify_one();
  }

 private:
  void Work(bool kept) {
    const SignalStack signalStack;
    std::unique_lock lock(mu_);
    for (;;) {
      if (work_.empty()) {
        if (!kept) {
          --workers_;
          return;
        }
        ++idle_;
        workCv_.wait(lock, [&] { return !work_.empty(); });
        --idle_;
      }
      std::function<void()> fn = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      fn();
      // Whatever the task captured (a parsed listing, say) goes now, not when the next
      // task comes.
      fn = nullptr;
      lock.lock();
    }
  }

  void Time() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (timers_.empty()) {
        timerCv_.wait(lock, [&] { return !timers_.empty(); });
        continue;
      }
      auto first = timers_.begin();
      if (first->first > SteadyClock::now()) {
        timerCv_.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      timers_.erase(first);
      lock.unlock();
      Post(std::move(fn));
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable workCv_, timerCv_;
  std::deque<std::function<void()>> work_;
  int workers_ = 0;
  int idle_ = 0;
  std::multimap<SteadyClock::time_point, std::function<void()>> timers_;
  bool timerStarted_ = false;
};

class RealPool : public TaskPool {
 public:
  void After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    pool_->At(SteadyClock::now() + delay, std::move(fn));
  }

  void Every(std::chrono::milliseconds period, std::function<void()> fn, bool runNow) override {
    auto first = SteadyClock::now() + (runNow ? std::chrono::milliseconds(0) : period);
    Repeat(pool_, std::make_shared<std::function<void()>>(std::move(fn)), period, first);
  }

  void Go(std::function<void()> fn) override { pool_->Post(std::move(fn)); }

 private:
  // Each run is planned when the previous one has ended, so runs never overlap.
  static void Repeat(const std::shared_ptr<Pool>& pool, std::shared_ptr<std::function<void()>> fn,
                     std::chrono::milliseconds period, SteadyClock::time_point when) {
    std::weak_ptr<Pool> weak = pool;
    pool->At(when, [weak, fn, period, when] {
      (*fn)();
      auto next = when + period;
      // A run that overran its period is not caught up in a burst.
      auto now = SteadyClock::now();
      if (next < now) next = now + period;
      if (auto p = weak.lock()) Repeat(p, fn, period, next);
    });
  }

  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

}  // namespace

std::shared_ptr<TaskPool> NewTaskPool() {
  // Background tasks hold the largest blocks of the run (a listing of thousands of boxes is
  // megabytes); the program has tuned the heap already, a test or benchmark has not.
  TuneHeap();
  return std::make_shared<RealPool>();
}

const std::shared_ptr<TaskPool>& Tasks() {
  // Heap-held for the whole run: tasks may still run while static objects are destroyed.
  static const auto* pool = new std::shared_ptr<TaskPool>(NewTaskPool());
  return *pool;
}

void Lane::Submit(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
    if (running_) return;
    running_ = true;
  }
  pool_->Go([self = shared_from_this()] { self->drain(); });
}

void Lane::drain() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) {
        running_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
  }
}

// Whoever comes first runs fn: the pool's task or the waiter. The state is shared with the
// task, which may start only after the Job is gone and then finds nothing to do.
struct Job::State {
  std::mutex mu;
  std::condition_variable doneCv;
  std::function<void()> fn;
  bool taken = false;
  bool done = false;

  // Runs fn when nobody took it yet; false when someone else did.
  bool RunIfFree() {
    std::function<void()> mine;
    {
      std::lock_guard lk(mu);
      if (taken) return false;
      taken = true;
      mine = std::move(fn);
      fn = nullptr;
    }
    mine();
    mine = nullptr;
    std::lock_guard lk(mu);
    done = true;
    doneCv.notify_all();
    return true;
  }
};

Job::Job(TaskPool& pool, std::function<void()> fn) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
  pool.Go([state = state_] { state->RunIfFree(); });
}

Job::~Job() { Wait(); }

void Job::Wait() {
  if (!state_) return;
  if (!state_->RunIfFree()) {
    std::unique_lock lk(state_->mu);
    state_->doneCv.wait(lk, [&] { return state_->done; });
  }
  state_.reset();
}

void RunEach(TaskPool& pool, std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  std::vector<Job> jobs;
  jobs.reserve(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) jobs.emplace_back(pool, [&fn, i] { fn(i); });
  fn(n - 1);
  for (auto& j : jobs) j.Wait();
}

}  // namespace tarnwig::platform
