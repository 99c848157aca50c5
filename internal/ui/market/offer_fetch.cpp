/*
 * Loads every cached offer list from the database, and runs the live fetch that asks each usable
 * cloud binding for its regions and then each region for its offers. Fetch gathers region lists in
 * parallel through a Channel and turns them into deduplicated RegionWork. A feeder task hands that
 * work over an unbuffered Channel to a fixed set of worker tasks, and their OfferResults come back
 * on a bounded results Channel. Each worker's callRegion runs the provider call on that cloud's
 * Lane and gives up at the clock deadline, while the call keeps its own state alive.
 * lastOfferRefresh_, guarded by refreshMu_, decides whether a fetch asks providers to bypass their
 * caches.
 */
#include "internal/ui/market/offer_fetch.hpp"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/db/db.hpp"
#include "internal/geo/clusters.hpp"
#include "internal/geo/display.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/market/market_filters.hpp"

namespace tarnwig::ui {

using activitylog::Debugf;
using activitylog::Logf;
using models::Offer;
using models::Region;

// Null and empty chunks are dropped, so size is always the sum of the kept chunks' sizes.
void OfferList::Append(OfferChunk chunk) {
  if (!chunk || chunk->empty()) return;
  size += chunk->size();
  chunks.push_back(std::move(chunk));
}

// Offers come out in append order; reserve(size) makes this a single allocation.
std::vector<Offer> OfferList::Flatten() const {
  std::vector<Offer> out;
  out.reserve(size);
  for (const auto& c : chunks) out.insert(out.end(), c->begin(), c->end());
  return out;
}

namespace {

class RealClock : public MarketClock {
 public:
  models::TimePoint Now() override { return std::chrono::system_clock::now(); }
  // The remaining system-clock time becomes a steady-clock deadline; a deadline already past gives
  // a negative span, so ready() is checked once and the wait returns.
  bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, models::TimePoint deadline,
                 const std::function<bool()>& ready) override {
    // Timed on the steady clock so a wall-clock jump neither cuts nor stretches the budget.
    auto left = deadline - std::chrono::system_clock::now();
    return cv.wait_until(lk, std::chrono::steady_clock::now() + left, ready);
  }
};

// A queue between tasks. Capacity 0: Send returns once a receiver has taken the item.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  // Capacity 0 still buffers one item (max with 1); the sender then waits until taken_ reaches its
  // own sequence number, so a rendezvous send returns only after its own item was received.
  void Send(T item) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return items_.size() < std::max<std::size_t>(capacity_, 1); });
    items_.push_back(std::move(item));
    std::uint64_t mine = ++sent_;
    cv_.notify_all();
    if (capacity_ == 0) cv_.wait(lk, [&] { return taken_ >= mine; });
  }

  // nullopt once closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lk(mu_);
    // Items still queued are handed out after Close; nullopt comes only when the channel is closed
    // and empty.
    cv_.wait(lk, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    cv_.notify_all();
    return item;
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  std::size_t capacity_;
  std::uint64_t sent_ = 0, taken_ = 0;
  bool closed_ = false;
};

// One binding's region answer; name is its Label, used only in the log.
struct RegionResult {
  std::string name;
  std::vector<Region> regions;
  std::optional<Error> err;
};

// "850ms" or "1.52s".
std::string shortDuration(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Below one second the milliseconds are truncated (850.9ms gives "850ms"); 1520ms gives "1.52s".
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.2f}s", std::chrono::duration<double>(d).count());
}

// The cloud a profile's environment switch limits the live fetch to ("" when none is on);
// read at each fetch.
std::string marketOnlyCloud() {
  // The first profile in probe order whose variable is exactly "1" wins; any other value leaves
  // that profile off.
  for (const auto* p : cloud::ProfilesInProbeOrder()) {
    const char* env = p->marketOnlyEnv ? std::getenv(p->marketOnlyEnv) : nullptr;
    if (env && std::string_view(env) == "1") return p->id;
  }
  return {};
}

// "azure=%d gcp=%d ..." in probe order.
std::string cloudCounts(std::map<std::string, int>& perCloud) {
  std::string out;
  for (const auto* p : cloud::ProfilesInProbeOrder()) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}={}", p->id, perCloud[p->id]);
  }
  return out;
}

}  // namespace

// One instance is created on first use and shared by every fetcher that has no clock of its own.
std::shared_ptr<MarketClock> RealMarketClock() {
  static const auto clock = std::make_shared<RealClock>();
  return clock;
}

std::optional<CachedOffers> readCachedOffers(db::DB* db) {
  if (!db) return std::nullopt;
  db::OfferCaches caches = db->GetAllOfferCaches();
  // Having no rows and a failed read are logged alike; the error text is "<nil>" when the read
  // reported none.
  if (caches.values.empty()) {
    std::string why = caches.error ? caches.error->what() : "<nil>";
    LogTUI("MARKET no cached offers found: %s", why);
    Logf("Market: No cached offers found");
    return std::nullopt;
  }
  CachedOffers out;
  out.oldest = caches.oldest;
  for (const auto& [key, text] : caches.values) {
    auto offers = models::OffersFromJSON(text);
    if (!offers) {
      Logf("Market: Skipped unreadable cached offers %s", key);
      continue;
    }
    // Each readable row becomes its own chunk, so no offers are copied between rows.
    out.offers.Append(std::make_shared<const std::vector<Offer>>(std::move(*offers)));
  }
  // When every row was unreadable or empty, the result matches having no cache at all.
  if (out.offers.empty()) return std::nullopt;
  std::string stamp = formatShortStamp(out.oldest);
  LogTUI("MARKET loaded %d cached offers from DB (as of %s)", out.offers.size, stamp);
  Logf("Market: Loaded %d cached offers from DB (as of %s)", out.offers.size, stamp);
  return out;
}

// One provider's calls run one after another on a task that lives while calls are
// queued, so a timed-out call never leaves a thread behind per request.
OfferFetcher::OfferFetcher(cloud::Bindings sources, Options options)
    : sources_(std::move(sources)), options_(std::move(options)) {
  clock_ = options_.clock ? options_.clock : RealMarketClock();
  tasks_ = options_.tasks ? options_.tasks : platform::Tasks();
  // With zero workers nothing would ever close the results channel and Fetch would wait forever.
  if (options_.workers < 1) options_.workers = 1;
  // Lanes exist only for known profiles; a cloud without one gets "offer provider unavailable"
  // from callRegion.
  for (const auto* p : cloud::ProfilesInProbeOrder()) providerLocks_[p->id] = std::make_shared<platform::Lane>(tasks_);
}

models::TimePoint OfferFetcher::lastOfferRefresh() const {
  std::lock_guard lk(refreshMu_);
  return lastOfferRefresh_;
}

OfferFetcher::OfferResult OfferFetcher::callRegion(const RegionWork& work, bool fresh) {
  auto start = clock_->Now();
  std::shared_ptr<cloud::OfferProvider> provider;
  // There is no break, so when several bindings share a cloud the last one in order supplies the
  // provider.
  for (const auto& s : sources_.InOrder())
    if (s->Cloud() == work.cloud) provider = s->Offers();
  auto lane = providerLocks_.find(work.cloud);
  if (!provider || lane == providerLocks_.end()) {
    Debugf("Market: provider unavailable cloud=%s region=%s", work.cloud, work.regionID);
    return {work.cloud, work.regionID, {}, Error("offer provider unavailable")};
  }

  using Shared = std::shared_ptr<const std::vector<Offer>>;
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<Shared>> reply;
  };
  // The slot is shared with the submitted call, so a reply written after a timeout lands in memory
  // that is still alive.
  auto slot = std::make_shared<Slot>();
  // The call owns what it touches: it may outlive this worker and the whole fetch.
  lane->second->Submit([slot, provider, fresh, region = work.regionID] {
    auto own = [](Result<std::vector<Offer>> r) -> Result<Shared> {
      if (!r) return std::unexpected(r.error());
      return std::make_shared<const std::vector<Offer>>(std::move(*r));
    };
    Result<Shared> r = [&]() -> Result<Shared> {
      // Fresh listing is used only when asked and supported; otherwise a shared list is taken as
      // is, and a plain ListOffers result is moved into a new chunk.
      if (fresh)
        if (auto* f = dynamic_cast<cloud::FreshOfferProvider*>(provider.get())) return own(f->ListOffersFresh(region));
      // A provider that keeps its list hands it over as it is, without a copy.
      if (auto* s = dynamic_cast<cloud::SharedOfferProvider*>(provider.get())) return s->ListOffersShared(region);
      return own(provider->ListOffers(region));
    }();
    std::lock_guard lk(slot->mu);
    slot->reply = std::move(r);
    slot->cv.notify_all();
  });

  std::unique_lock lk(slot->mu);
  // The budget runs from start, so time spent queued behind earlier calls on the same lane counts
  // against it.
  bool answered = clock_->WaitUntil(lk, slot->cv, start + options_.callBudget, [&] { return slot->reply.has_value(); });
  std::string dur = shortDuration(clock_->Now() - start);
  if (!answered) {
    Debugf("Market: offers timeout cloud=%s region=%s dur=%s", work.cloud, work.regionID, dur);
    return {work.cloud, work.regionID, {}, Error("timeout")};
  }
  // The reply is moved out while the lock is held, because the slot is shared with the call task.
  Result<Shared> reply = std::move(*slot->reply);
  lk.unlock();
  std::size_t n = reply ? (*reply)->size() : 0;
  std::string errText = reply ? "<nil>" : reply.error().what();
  Debugf("Market: offers fetched cloud=%s region=%s offers=%d err=%s dur=%s", work.cloud, work.regionID, n, errText,
         dur);
  if (!reply) return {work.cloud, work.regionID, {}, reply.error()};
  return {work.cloud, work.regionID, std::move(*reply), std::nullopt};
}

FetchSummary OfferFetcher::Fetch(const std::shared_ptr<FetchSink>& sink) {
  Logf("Market: Fetching fresh offers from cloud APIs");
  const std::string only = marketOnlyCloud();

  FetchSummary sum;
  {
    std::lock_guard lk(refreshMu_);
    auto last = lastOfferRefresh_;
    // Fresh when there was never a refresh, or freshAfter has passed: with 120s, a refresh 100s
    // ago gives false and one 130s ago gives true.
    sum.fresh = last == models::TimePoint{} || clock_->Now() - last >= options_.freshAfter;
  }
  // A fresh fetch wants what the clouds say from now: a run begun earlier (the start-up's
  // prefetch) no longer answers it.
  if (sum.fresh) cloud::AskFresh();

  // Region lists: probed in order here, asked in parallel, taken as they arrive.
  std::vector<std::shared_ptr<cloud::Binding>> asked;
  for (const auto& s : sources_.InOrder()) {
    // In a one-cloud mode the other clouds asked without a probe are not asked at all.
    const auto* profile = cloud::ProfileFor(s->Cloud());
    // Only no-probe clouds other than the chosen one are skipped here; probed clouds still run
    // OffersUsable, and their regions are filtered below.
    if (!only.empty() && s->Cloud() != only && profile && profile->offersWithoutProbe) continue;
    if (!s->OffersUsable()) continue;
    asked.push_back(s);
  }
  // The capacity equals the number of region tasks, so every task's Send returns without waiting
  // on this loop.
  auto regionQueue = std::make_shared<Channel<RegionResult>>(asked.size());
  for (const auto& s : asked) {
    tasks_->Go([regionQueue, s] {
      RegionResult r{s->Label(), {}, std::nullopt};
      if (auto got = s->GetRegions())
        r.regions = std::move(*got);
      else
        r.err = got.error();
      regionQueue->Send(std::move(r));
    });
  }
  int sourceErrors = 0;
  std::vector<RegionWork> work;
  std::set<std::string> seen;
  // Exactly one answer is awaited per asked binding; the channel is never closed, so the loop runs
  // until all have answered.
  for (std::size_t i = 0; i < asked.size(); ++i) {
    auto r = regionQueue->Recv();
    if (!r) break;
    if (r->err) {
      LogTUI("MARKET %s regions error: %s", r->name, r->err->what());
      ++sourceErrors;
      continue;
    }
    for (const auto& region : r->regions) {
      if (!only.empty() && region.Cloud != only) continue;
      if (geo::IsMetaLocation(region.Cloud, region.ID)) continue;
      // The cloud::ID key drops a region already listed by an earlier answer; the first answer to
      // arrive keeps it.
      if (!seen.insert(region.Cloud + "::" + region.ID).second) continue;
      work.push_back({region.Cloud, region.ID});
    }
  }

  // Live loading shows only when the screen has no offers yet; a null sink never shows it.
  const bool liveLoading = sink && !sink->HasOffers();
  if (liveLoading) {
    Debugf("Market: Live loading (no cached offers)");
    sink->ShowLiveLoading();
  }

  sum.total = static_cast<int>(work.size());
  // Every profile starts at zero, so the log line names each cloud even when it gathered nothing.
  for (const auto* p : cloud::ProfilesInProbeOrder()) sum.perCloud[p->id] = 0;

  // With no buffer, the feeder hands out a region only as a worker becomes free.
  auto workQueue = std::make_shared<Channel<RegionWork>>(0);
  auto results = std::make_shared<Channel<OfferResult>>(6);
  const bool fresh = sum.fresh;
  const int workers = options_.workers;
  // The last worker to end closes the results; every worker has ended before this task
  // sees them closed, so none outlives the fetch.
  auto working = std::make_shared<std::atomic<int>>(workers);
  for (int i = 0; i < workers; ++i)
    tasks_->Go([this, workQueue, results, fresh, working] {
      while (auto w = workQueue->Recv()) results->Send(callRegion(*w, fresh));
      if (--*working == 0) results->Close();
    });
  // The feeder owns the work list; its Close makes each worker's Recv end once the queue is
  // drained.
  tasks_->Go([workQueue, work = std::move(work)] {
    for (const auto& w : work) workQueue->Send(w);
    workQueue->Close();
  });

  int done = 0;
  // The loop ends when the last worker closes results, which happens after the work queue is
  // closed and drained.
  while (auto r = results->Recv()) {
    ++done;
    if (r->err) {
      LogTUI("MARKET offers error cloud=%s region=%s: %s", r->cloud, r->regionID, r->err->what());
      ++sum.errors;
    } else {
      auto it = sum.perCloud.find(r->cloud);
      // Offers from a cloud with no profile are still gathered but are not counted in perCloud.
      if (it != sum.perCloud.end()) it->second += static_cast<int>(r->offers->size());
      sum.gathered.Append(std::move(r->offers));
    }
    // Progress starts only once some offers exist; errors before the first success show nothing.
    if (liveLoading && !sum.gathered.empty()) sink->ShowProgress(sum.gathered, done, sum.total);
  }

  const std::string counts = cloudCounts(sum.perCloud);
  LogTUI("MARKET fresh offers fetched: %s errors=%d regions=%d", counts, sum.errors, sum.total);
  Logf("Market: Fetched %d offers (%s errors=%d)", sum.gathered.size, counts, sum.errors);

  // An outage is not news: nothing gathered because everything asked failed.
  sum.failed =
      sum.gathered.empty() && ((sum.total > 0 && sum.errors == sum.total) ||
                               (sum.total == 0 && !asked.empty() && sourceErrors == static_cast<int>(asked.size())));

  if (sum.fresh) {
    std::lock_guard lk(refreshMu_);
    // The stamp marks the end of the fetch, after all results, so freshAfter counts from
    // completion.
    lastOfferRefresh_ = clock_->Now();
  }
  // FinishFetch is the last screen step and runs after progress updates; the headless prefetch
  // skips it.
  if (sink) sink->FinishFetch(sum.gathered, liveLoading, sum.failed);
  return sum;
}

}  // namespace tarnwig::ui
