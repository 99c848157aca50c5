// Test doubles for the shell: a scheduler whose timers fire only when the test says so,
// and a provider answering from fixed values. Test code only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/tui/application.hpp"
#include "internal/cloud/binding_stub.hpp"
#include "internal/ui/common/scheduler.hpp"

namespace tarnwig::ui::testing {

class ManualScheduler : public Scheduler {
 public:
  ~ManualScheduler() override { JoinAll(); }

  void After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard l(mu_);
    afters_.push_back({delay, std::move(fn)});
  }
  void Every(std::chrono::milliseconds period, std::function<void()> fn, bool runNow) override {
    std::lock_guard l(mu_);
    everies_.push_back({period, std::move(fn), runNow});
  }
  void Go(std::function<void()> fn) override { Spawn(std::move(fn)); }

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

  // Runs queued updates on the calling (loop) thread until every task has ended.
  bool Settle(tui::Application& app, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      app.RunPendingFor(std::chrono::milliseconds(5));
      if (active_.load() == 0 && app.RunPending() == 0) return true;
    }
    return false;
  }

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
};

// A provider answering from fixed values; records every call.
class FakeProvider : public cloud::BindingStub {
 public:
  explicit FakeProvider(std::string cloud) : BindingStub(std::move(cloud)) {}

  bool Usable() override {
    Record("probe");
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return probesOpen_; });
    return usable.load();
  }
  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes(const std::string& sub) override {
    Record("list " + sub);
    WaitGate();
    std::lock_guard l(mu_);
    return listResult;
  }
  [[nodiscard]] Status Delete(const models::Box& b) override { return Op("delete", b, deleteResult); }
  [[nodiscard]] Status PowerOn(const models::Box& b) override { return Op("poweron", b, powerResult); }
  [[nodiscard]] Status PowerOff(const models::Box& b) override { return Op("poweroff", b, powerResult); }
  [[nodiscard]] Result<std::string> CurrentSubscription() override {
    Record("subscription");
    std::lock_guard l(mu_);
    return subscription;
  }

  // Holds ListBoxes until Open (a hung tool).
  void Close() {
    std::lock_guard l(mu_);
    gateOpen_ = false;
  }
  void Open() {
    {
      std::lock_guard l(mu_);
      gateOpen_ = true;
    }
    cv_.notify_all();
  }
  // Holds Usable until ReleaseProbes (a sign-in check that takes its time).
  void HoldProbes() {
    std::lock_guard l(mu_);
    probesOpen_ = false;
  }
  void ReleaseProbes() {
    {
      std::lock_guard l(mu_);
      probesOpen_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  int Count(const std::string& call) {
    std::lock_guard l(mu_);
    int n = 0;
    for (auto& c : calls_) n += c == call;
    return n;
  }

  std::atomic<bool> usable{true};
  // Set before the calls that read them.
  Result<std::vector<models::Box>> listResult = std::vector<models::Box>{};
  Status deleteResult;
  Status powerResult;
  Result<std::string> subscription = std::string("sub-1");

 private:
  void Record(std::string call) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(call));
  }
  void WaitGate() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return gateOpen_; });
  }
  [[nodiscard]] Status Op(const std::string& verb, const models::Box& b, const Status& result) {
    Record(verb + " " + b.Name + " " + b.ID);
    std::lock_guard l(mu_);
    return result;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool gateOpen_ = true;
  bool probesOpen_ = true;
  std::vector<std::string> calls_;
};

}  // namespace tarnwig::ui::testing
