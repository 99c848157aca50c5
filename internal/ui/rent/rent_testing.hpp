// Test doubles for the rental screens: a provider answering from set values with a gate
// per operation (a hung tool), and a harness with the test task pool and a memory screen
// whose loop is the test thread. Test code only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/tui/tui.hpp"
#include "internal/cloud/binding_stub.hpp"
#include "internal/platform/tasks_testing.hpp"
#include "internal/ui/rent/rent_support.hpp"

namespace tarnwig::ui::rent_testing {

class FakeRentProvider : public cloud::BindingStub {
 public:
  explicit FakeRentProvider(std::string cloud) : BindingStub(std::move(cloud)) {}
  ~FakeRentProvider() override { OpenAll(); }

  [[nodiscard]] Result<std::vector<models::Region>> GetRegions() override {
    Enter("regions");
    std::lock_guard l(mu_);
    return regions;
  }
  [[nodiscard]] Result<std::vector<std::string>> GetImages(const std::string& region) override {
    Enter("images " + region);
    std::lock_guard l(mu_);
    return images;
  }
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& region) override {
    Enter("offers " + region);
    std::lock_guard l(mu_);
    return offers;
  }
  [[nodiscard]] Status ValidateImage(const std::string& image, const std::string& region) override {
    Enter("validate " + image + " " + region);
    std::lock_guard l(mu_);
    return validate;
  }
  [[nodiscard]] Result<std::string> CreateBox(const std::string& name, const std::string& group,
                                              const std::string& region, const std::string& size,
                                              const std::string& image, const std::string& script,
                                              const std::vector<int>& ports) override {
    std::string p;
    for (int port : ports) p += (p.empty() ? "" : ",") + std::to_string(port);
    {
      std::lock_guard l(mu_);
      lastScript = script;
    }
    Enter("create " + name + "|" + group + "|" + region + "|" + size + "|" + image + "|" + p);
    std::lock_guard l(mu_);
    if (!create) return std::unexpected(create.error());
    return createdID;
  }
  [[nodiscard]] Result<std::string> GetImageHyperVGeneration(const std::string& image,
                                                             const std::string& region) override {
    Enter("generation " + image + " " + region);
    std::lock_guard l(mu_);
    auto it = generations.find(image);
    if (it == generations.end()) return platform::Fail("unknown image");
    return it->second;
  }
  bool HasListOffersForImage() const override { return forImageSupported; }
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region,
                                                                      const std::string& image) override {
    Enter("offers-for-image " + region + " " + image);
    std::lock_guard l(mu_);
    return offersForImage;
  }

  // Holds the operation whose call starts with `op` until Open(op).
  void Close(const std::string& op) {
    std::lock_guard l(mu_);
    closed_.insert(op);
  }
  void Open(const std::string& op) {
    {
      std::lock_guard l(mu_);
      closed_.erase(op);
    }
    cv_.notify_all();
  }
  void OpenAll() {
    {
      std::lock_guard l(mu_);
      closed_.clear();
    }
    cv_.notify_all();
  }
  // Whether a call starting with prefix is waiting at its gate now.
  bool Waiting(const std::string& prefix) {
    std::lock_guard l(mu_);
    for (auto& w : waiting_)
      if (w.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  int Count(const std::string& prefix) {
    std::lock_guard l(mu_);
    int n = 0;
    for (auto& c : calls_) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  // Set before the calls that read them.
  Result<std::vector<models::Region>> regions = std::vector<models::Region>{};
  Result<std::vector<std::string>> images = std::vector<std::string>{};
  Result<std::vector<models::Offer>> offers = std::vector<models::Offer>{};
  Status validate;
  Status create;
  std::string createdID;  // what a successful create answers
  std::map<std::string, std::string> generations;
  bool forImageSupported = true;
  Result<std::vector<models::Offer>> offersForImage = std::vector<models::Offer>{};
  std::string lastScript;

 private:
  void Enter(const std::string& call) {
    std::unique_lock l(mu_);
    calls_.push_back(call);
    auto gated = [&] {
      for (auto& op : closed_)
        if (call.rfind(op, 0) == 0) return true;
      return false;
    };
    if (!gated()) return;
    waiting_.push_back(call);
    cv_.wait(l, [&] { return !gated(); });
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), call));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> closed_;
  std::vector<std::string> waiting_;
  std::vector<std::string> calls_;
};

// The loop is the test thread: Until pumps queued updates while waiting.
struct Harness {
  std::shared_ptr<tui::MemoryScreen> screen = std::make_shared<tui::MemoryScreen>(100, 32);
  tui::Application app{screen};
  std::shared_ptr<tui::Pages> pages = tui::Pages::New();
  std::shared_ptr<platform::ManualTaskPool> tasks = std::make_shared<platform::ManualTaskPool>();

  Harness() {
    app.SetRoot(pages);
    pages->AddPage("main", tui::Box::New(), true, true);
  }
  ~Harness() {
    app.Stop();
    tasks->JoinAll();
  }

  // Pumps the loop until pred holds; false on time-out.
  template <class Pred>
  bool Until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      app.RunPendingFor(std::chrono::milliseconds(2));
    }
    app.Draw();
    return true;
  }
  // Pumps until every task has ended.
  bool Settle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return Until([&] { return tasks->Active() == 0 && app.RunPending() == 0; }, timeout);
  }
  // Focuses the widget and presses Enter on it, as a user would.
  void Press(const tui::WidgetPtr& w) {
    app.SetFocus(w);
    app.Dispatch(tui::Event::Of(tui::Key::Enter));
  }
  std::vector<std::string> Visible() const { return pages->GetPageNames(true); }
};

}  // namespace tarnwig::ui::rent_testing
