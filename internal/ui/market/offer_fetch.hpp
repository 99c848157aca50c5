// The market's data side: every cached offer list at once, and the live fetch that asks
// each reachable provider for the offers of each of its regions (6 workers, 20 s per
// region counted from the request, one call at a time per provider and record).
// An OfferFetcher is one record's fetch state; it is shared-owned by every task that can
// still touch it and any thread may call it. Screen steps go through a FetchSink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/cloud/adapters.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::db {
class DB;
}

namespace tarnwig::ui {

// An offer list held in immutable chunks (one per region answer or cache row), so a new
// list that extends an old one copies pointers, not offers.
using OfferChunk = std::shared_ptr<const std::vector<models::Offer>>;
struct OfferList {
  std::vector<OfferChunk> chunks;
  std::size_t size = 0;

  void Append(OfferChunk chunk);
  bool empty() const { return size == 0; }
  std::vector<models::Offer> Flatten() const;
};

// Wall clock and timed waits of the fetch; tests replace it.
class MarketClock {
 public:
  virtual ~MarketClock() = default;
  virtual models::TimePoint Now() = 0;
  // REQUIRES: lk holds the mutex that guards ready(). Waits on cv until ready() or
  // Now() >= deadline; returns ready().
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, models::TimePoint deadline,
                         const std::function<bool()>& ready) = 0;
};
std::shared_ptr<MarketClock> RealMarketClock();

// The market asks each cloud through its binding: Label() names it in the log, OffersUsable()
// is its availability probe (a cloud asked without one answers true), GetRegions() its
// region list and Offers() its offers.

// Every cached offer list and the oldest readable row time (zero when none).
struct CachedOffers {
  OfferList offers;
  models::TimePoint oldest{};
};
// Reads and logs as the market does; nullopt when there is no database or no offer.
// An unreadable row is skipped with a log line.
std::optional<CachedOffers> readCachedOffers(db::DB* db);

// The screen steps of a fetch. Each step returns once it ran on the UI loop.
class FetchSink {
 public:
  virtual ~FetchSink() = default;
  // Any thread: whether the record shows offers now.
  virtual bool HasOffers() = 0;
  // Live loading begins: the table shows "(loading offers...)".
  virtual void ShowLiveLoading() = 0;
  // Live loading: the gathered offers so far, after `done` of `total` regions answered.
  virtual void ShowProgress(const OfferList& gathered, int done, int total) = 0;
  // The last step. failed: nothing was gathered because every source or region failed.
  virtual void FinishFetch(const OfferList& gathered, bool liveLoading, bool failed) = 0;
};

struct FetchSummary {
  OfferList gathered;
  std::map<std::string, int> perCloud;  // offers by cloud id
  int errors = 0;
  int total = 0;  // regions asked
  bool fresh = false;
  bool failed = false;  // nothing gathered and every source or region failed
};

class OfferFetcher {
 public:
  struct Options {
    std::shared_ptr<MarketClock> clock;  // null: the real clock
    std::chrono::milliseconds callBudget = std::chrono::seconds(20);
    std::chrono::seconds freshAfter = std::chrono::seconds(120);
    int workers = 6;
    std::shared_ptr<platform::TaskPool> tasks;  // null: the run's pool
  };

  OfferFetcher(cloud::Bindings sources, Options options);
  explicit OfferFetcher(cloud::Bindings sources) : OfferFetcher(std::move(sources), Options{}) {}
  OfferFetcher(const OfferFetcher&) = delete;
  OfferFetcher& operator=(const OfferFetcher&) = delete;

  // The live fetch, on the calling task until every region is answered. A null sink is
  // the headless prefetch: no screen step at all. Overlapping calls are allowed.
  FetchSummary Fetch(const std::shared_ptr<FetchSink>& sink);

  // End of the last fetch that bypassed the providers' caches; zero when none.
  models::TimePoint lastOfferRefresh() const;
  MarketClock& clock() const { return *clock_; }

 private:
  struct RegionWork {
    models::Cloud cloud;
    std::string regionID;
  };
  struct OfferResult {
    models::Cloud cloud;
    std::string regionID;
    std::shared_ptr<const std::vector<models::Offer>> offers;  // null with err
    std::optional<Error> err;
  };
  OfferResult callRegion(const RegionWork& work, bool fresh);

  cloud::Bindings sources_;
  Options options_;
  std::shared_ptr<MarketClock> clock_;
  // One call at a time per provider, in request order: the record's provider locks.
  std::shared_ptr<platform::TaskPool> tasks_;
  std::map<std::string, std::shared_ptr<platform::Lane>> providerLocks_;
  mutable std::mutex refreshMu_;
  models::TimePoint lastOfferRefresh_{};
};

}  // namespace tarnwig::ui
