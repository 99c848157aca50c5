// The background offer prefetch: the market's live fetch on a record without a screen,
// run only when a usable provider has no cached offers at all. Runs on the calling task;
// nothing waits for it and it never touches the UI loop.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/ui/market/offer_fetch.hpp"

namespace tarnwig::ui {

// True without a database, without any cached offer row, or when some source (in order,
// each probed only when its cloud has no cached row) is usable and has none.
bool shouldPrefetchOffers(db::DB* db, const cloud::Bindings& sources);

// Lets one prefetch run at a time, and none within kQuiet of the last one's end: the
// log-in's prefetch comes moments after the splash's and would fetch every region again
// beside the first refresh. Thread-safe.
class PrefetchGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kQuiet{60};

  // True (and marked running) when a prefetch may start at `now`.
  bool TryStart(Clock::time_point now = Clock::now());
  void Ended(Clock::time_point now = Clock::now());

 private:
  std::mutex mu_;
  bool running_ = false;
  std::optional<Clock::time_point> endedAt_;
};

// The whole prefetch: the decision, then a fresh headless fetch with locks of its own.
void prefetchMarketOffers(db::DB* db, const cloud::Bindings& sources, OfferFetcher::Options options = {});

}  // namespace tarnwig::ui
