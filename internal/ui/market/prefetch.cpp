/*
 * Decides whether a background offer fetch is needed, runs it, and gates prefetches.
 * shouldPrefetchOffers reads all cached offer rows once, then walks the sources in order. It skips
 * clouds that already have a row and returns true at the first usable one. PrefetchGate keeps a
 * running flag and the last end time under one mutex.
 */
#include "internal/ui/market/prefetch.hpp"

#include <string>

#include "internal/db/db.hpp"

namespace tarnwig::ui {

bool shouldPrefetchOffers(db::DB* db, const cloud::Bindings& sources) {
  if (!db) return true;
  db::OfferCaches caches = db->GetAllOfferCaches();
  // With no rows at all, the function returns true without probing any source.
  if (caches.values.empty()) return true;
  auto cached = [&](const std::string& cloud) {
    // A row belongs to a cloud when its key starts with that cloud's key for an empty region.
    std::string prefix = db::OfferCacheKey(cloud, "");
    for (const auto& [key, value] : caches.values)
      if (key.starts_with(prefix)) return true;
    return false;
  };
  for (const auto& s : sources.InOrder()) {
    // The cache is checked first: a probe may run a tool.
    if (cached(s->Cloud())) continue;
    if (s->OffersUsable()) return true;
  }
  return false;
}

bool PrefetchGate::TryStart(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Example: after Ended at 20s, TryStart is refused at 25s (5s < kQuiet) and allowed at 80s (60s
  // is not < 60s).
  if (running_ || (endedAt_ && now - *endedAt_ < kQuiet)) return false;
  running_ = true;
  return true;
}

void PrefetchGate::Ended(Clock::time_point now) {
  std::lock_guard lock(mu_);
  running_ = false;
  endedAt_ = now;
}

void prefetchMarketOffers(db::DB* db, const cloud::Bindings& sources, OfferFetcher::Options options) {
  if (!shouldPrefetchOffers(db, sources)) return;
  auto record = std::make_shared<OfferFetcher>(sources, std::move(options));
  record->Fetch(nullptr);
}

}  // namespace tarnwig::ui
