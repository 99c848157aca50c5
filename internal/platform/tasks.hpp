// The process's one task pool: every background task, timer and ordered lane of the run
// starts here. The real pool keeps a few long-lived workers and one timer thread; a task
// finding every worker busy still starts at once on an extra worker, so a hung tool never
// holds the others up. Tests hand in their own pool to decide when tasks run. Callable
// from any thread; nothing is awaited at exit.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwig::platform {

class TaskPool {
 public:
  virtual ~TaskPool() = default;
  // Runs fn once, on a task of its own, after delay.
  virtual void After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Runs fn every period on one task of its own, for the whole run; each run starts after
  // the previous one ended. The first run is at once with runNow, else after one period.
  virtual void Every(std::chrono::milliseconds period, std::function<void()> fn, bool runNow = false) = 0;
  // Runs fn on a task of its own now.
  virtual void Go(std::function<void()> fn) = 0;
};

// A new real pool (tests and benchmarks; the program uses Tasks()).
std::shared_ptr<TaskPool> NewTaskPool();
// The pool of the whole run, made on first use and never destroyed.
const std::shared_ptr<TaskPool>& Tasks();

// Tasks that must run one at a time in the order they came, each on a task of the pool;
// no thread waits while the lane is empty. Thread-safe.
class Lane : public std::enable_shared_from_this<Lane> {
 public:
  explicit Lane(std::shared_ptr<TaskPool> pool = Tasks()) : pool_(std::move(pool)) {}
  void Submit(std::function<void()> fn);

 private:
  void drain();
  std::shared_ptr<TaskPool> pool_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

// Work started on a task of the pool that its owner waits for. Wait returns once fn has
// run; when no task has taken fn yet, Wait runs it on the caller, so waiting never needs a
// free worker (a pool task waiting, a test pool that holds or drops tasks). The destructor
// waits too. Wait from the owning thread only; a second Wait returns at once.
class Job {
 public:
  Job(TaskPool& pool, std::function<void()> fn);
  ~Job();
  Job(Job&&) noexcept = default;
  Job& operator=(Job&&) = delete;
  void Wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs fn(0) ... fn(n-1) together: each but the last on a task of the pool, the last on the
// caller. Returns when all have run; safe on a pool task.
void RunEach(TaskPool& pool, std::size_t n, const std::function<void(std::size_t)>& fn);

}  // namespace tarnwig::platform
