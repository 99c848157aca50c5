// Test doubles for the shell: the test task pool with the loop's wait, and a provider
// answering from fixed values. Test code only.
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
#include "internal/platform/tasks_testing.hpp"

namespace tarnwig::ui::testing {

// The shared test pool, with the loop's side of waiting for it.
class ManualScheduler : public platform::ManualTaskPool {
 public:
  // Runs queued updates on the calling (loop) thread until every task has ended.
  bool Settle(tui::Application& app, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      app.RunPendingFor(std::chrono::milliseconds(5));
      if (Active() == 0 && app.RunPending() == 0) return true;
    }
    return false;
  }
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
  // Reads listResult at once and answers with it once the gate is open, as a slow cloud does.
  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes(const std::string& sub) override {
    Result<std::vector<models::Box>> read;
    {
      std::lock_guard l(mu_);
      calls_.push_back("list " + sub);
      read = listResult;
    }
    WaitGate();
    return read;
  }
  [[nodiscard]] Status Delete(const models::Box& b) override { return Op("delete", b, deleteResult); }
  [[nodiscard]] Status PowerOn(const models::Box& b) override { return Op("poweron", b, powerResult); }
  [[nodiscard]] Status PowerOff(const models::Box& b) override { return Op("poweroff", b, powerResult); }
  [[nodiscard]] Result<std::vector<std::string>> ResizeSizes(const models::Box& b) override {
    Record("sizes " + b.Name);
    std::lock_guard l(mu_);
    return sizes;
  }
  [[nodiscard]] Status Resize(const models::Box& b, const std::string& size) override {
    return Op("resize", b, resizeResult, " " + size);
  }
  [[nodiscard]] Result<std::string> CurrentSubscription() override {
    Record("subscription");
    std::lock_guard l(mu_);
    return subscription;
  }

  // Holds ListBoxes' answers until Open (a hung tool).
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
  // Holds delete, start, stop and resize until ReleaseActions (a slow cloud).
  void HoldActions() {
    std::lock_guard l(mu_);
    actionsOpen_ = false;
  }
  void ReleaseActions() {
    {
      std::lock_guard l(mu_);
      actionsOpen_ = true;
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
  Status resizeResult;
  Result<std::vector<std::string>> sizes = std::vector<std::string>{"size-2"};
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
  [[nodiscard]] Status Op(const std::string& verb, const models::Box& b, const Status& result,
                          const std::string& extra = "") {
    Record(verb + " " + b.Name + " " + b.ID + extra);
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return actionsOpen_; });
    return result;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool gateOpen_ = true;
  bool probesOpen_ = true;
  bool actionsOpen_ = true;
  std::vector<std::string> calls_;
};

}  // namespace tarnwig::ui::testing
