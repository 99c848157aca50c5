// Test doubles for the market's fetch: a provider whose answers a test controls, a
// hand-driven clock and a sink that records the screen steps. Tests and benchmarks only.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/cloud/binding_stub.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/ui/market/offer_fetch.hpp"

namespace tarnwig::ui {

inline models::Region region(std::string cloud, std::string id) {
  models::Region r;
  r.Cloud = std::move(cloud);
  r.ID = std::move(id);
  return r;
}

inline models::Offer offerIn(std::string cloud, std::string regionID, std::string sku = "sku") {
  models::Offer o;
  o.Cloud = cloud;
  o.Region = region(cloud, std::move(regionID));
  o.ProviderSKU = std::move(sku);
  o.VCPU = 2;
  o.RAMGb = 4;
  o.PricePerHour = 0.05;
  o.Arch = "x86";
  o.Perf = "shared";
  return o;
}

// Records every call as "fresh:<region>" or "cached:<region>"; answers one offer per region
// unless `answer` says otherwise.
class FakeOffers : public cloud::OfferProvider, public cloud::FreshOfferProvider {
 public:
  std::function<Result<std::vector<models::Offer>>(const std::string& region, bool fresh)> answer;
  std::string cloud;  // cloud of the default answer's offers

  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& r) override { return call(r, false); }
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersFresh(const std::string& r) override {
    return call(r, true);
  }

  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  int MaxInFlight() const { return peak_.load(); }
  std::size_t Finished() {
    std::lock_guard lk(mu_);
    return finished_;
  }
  void AwaitCalls(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return finished_ >= n; });
  }

 private:
  [[nodiscard]] Result<std::vector<models::Offer>> call(const std::string& r, bool fresh) {
    {
      std::lock_guard lk(mu_);
      calls_.push_back((fresh ? "fresh:" : "cached:") + r);
    }
    int now = ++inFlight_;
    for (int seen = peak_.load(); now > seen && !peak_.compare_exchange_weak(seen, now);) {}
    auto result =
        answer ? answer(r, fresh) : Result<std::vector<models::Offer>>(std::vector<models::Offer>{offerIn(cloud, r)});
    --inFlight_;
    std::lock_guard lk(mu_);
    ++finished_;
    cv_.notify_all();
    return result;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::size_t finished_ = 0;
  std::atomic<int> inFlight_{0}, peak_{0};
};

// A cloud as the market asks it: set regions and offers, named `name` in the log.
class FakeSource : public cloud::BindingStub {
 public:
  FakeSource(std::string name, std::string cloud, std::vector<models::Region> regions,
             std::shared_ptr<FakeOffers> offers)
      : BindingStub(std::move(cloud)), name_(std::move(name)), offers_(std::move(offers)) {
    getRegions = [regions = std::move(regions)] { return Result<std::vector<models::Region>>(regions); };
  }
  std::string Label() const override { return name_; }
  bool OffersUsable() override { return usable ? usable() : true; }
  [[nodiscard]] Result<std::vector<models::Region>> GetRegions() override { return getRegions(); }
  std::shared_ptr<cloud::OfferProvider> Offers() const override { return offers_; }

  // Set before the fetch; empty `usable`: asked without a probe.
  std::function<bool()> usable;
  std::function<Result<std::vector<models::Region>>()> getRegions;

 private:
  std::string name_;
  std::shared_ptr<FakeOffers> offers_;
};

inline std::shared_ptr<FakeSource> fakeSource(std::string name, std::string cloud, std::vector<models::Region> regions,
                                              std::shared_ptr<FakeOffers> offers) {
  if (offers->cloud.empty()) offers->cloud = cloud;
  return std::make_shared<FakeSource>(std::move(name), std::move(cloud), std::move(regions), std::move(offers));
}

// Time moves only by Advance, which returns once every wait whose deadline it passed
// has given up, so budget outcomes do not depend on thread timing.
class ManualClock : public MarketClock {
 public:
  models::TimePoint Now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, models::TimePoint deadline,
                 const std::function<bool()>& ready) override {
    std::multiset<models::TimePoint>::iterator me;
    {
      std::lock_guard g(mu_);
      me = waiters_.insert(deadline);
      changed_.notify_all();
    }
    bool answered = false;
    for (;;) {
      if (ready()) {
        answered = true;
        break;
      }
      if (Now() >= deadline) break;
      cv.wait_for(lk, std::chrono::milliseconds(1));
    }
    std::lock_guard g(mu_);
    waiters_.erase(me);
    changed_.notify_all();
    return answered;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::unique_lock lk(mu_);
    now_ += std::chrono::duration_cast<models::TimePoint::duration>(d);
    changed_.wait(lk, [&] { return waiters_.empty() || *waiters_.begin() > now_; });
  }
  // Blocks until n waits are in progress.
  void AwaitWaiters(std::size_t n) {
    std::unique_lock lk(mu_);
    changed_.wait(lk, [&] { return waiters_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  models::TimePoint now_ = models::TimePoint{} + std::chrono::hours(24 * 365 * 50);
  std::multiset<models::TimePoint> waiters_;
};

// Records each screen step; HasOffers answers as configured.
class RecordingSink : public FetchSink {
 public:
  struct Progress {
    int done, total;
    std::size_t offers;
    bool operator==(const Progress&) const = default;
  };
  struct Finish {
    OfferList gathered;
    bool liveLoading, failed;
  };
  explicit RecordingSink(bool hasOffers) : hasOffers_(hasOffers) {}
  bool HasOffers() override { return hasOffers_; }
  void ShowLiveLoading() override { ++liveLoadingShown; }
  void ShowProgress(const OfferList& g, int done, int total) override { progress.push_back({done, total, g.size}); }
  void FinishFetch(const OfferList& g, bool live, bool failed) override { finishes.push_back({g, live, failed}); }

  int liveLoadingShown = 0;
  std::vector<Progress> progress;
  std::vector<Finish> finishes;

 private:
  bool hasOffers_;
};

}  // namespace tarnwig::ui
