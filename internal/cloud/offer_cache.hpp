// The offer caching every adapter runs around its live step: memory, then the answer
// cache (24 h), then the tool. cacheMu is held only for the map reads and writes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

inline constexpr std::chrono::hours kOfferCacheAge{24};

// The answer-cache key of a cloud's offers in a region: "<cloud>:offers:<region>" (the
// database reads these rows too, so the key is its).
using db::OfferCacheKey;
// The Region an adapter's offers of regionKey carry: ID and name regionKey, the place from
// the region places (or a guess). db may be null.
models::Region OfferRegion(db::DB* db, std::string_view cloud, std::string_view regionKey);
// Fills the region's city and coordinates from the region places, else a guess from
// hint (a display name, say). db may be null.
void PlaceRegion(db::DB* db, models::Region& region, std::string_view hint);

// Tells whoever listens that an adapter has put new offers into the answer cache: the boxes
// its listings priced from that cache before may now be priced. Any thread; the listener runs
// on the telling thread, with no lock of the adapter held, and must not wait for the UI loop.
class OfferCacheSignal {
 public:
  void Listen(std::function<void()> fn);
  void Tell() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::function<void()>> fn_;
};

// `stored` is told once a live answer is in the answer cache.
template <class Live>
[[nodiscard]] Result<std::vector<models::Offer>> CachedOffers(std::shared_mutex& mu,
                                                              std::map<std::string, std::vector<models::Offer>>& memory,
                                                              db::DB* db, const std::string& cloud,
                                                              const std::string& regionKey, bool fresh, Live&& live,
                                                              const OfferCacheSignal* stored = nullptr) {
  if (fresh) {
    std::unique_lock lock(mu);
    memory.erase(regionKey);
  } else {
    std::shared_lock lock(mu);
    if (auto it = memory.find(regionKey); it != memory.end()) return it->second;
  }
  const std::string key = OfferCacheKey(cloud, regionKey);
  if (!fresh && db) {
    if (auto cached = db->GetCacheWithTTL(key, kOfferCacheAge); cached && !cached->empty()) {
      if (auto offers = models::OffersFromJSON(*cached)) {
        std::unique_lock lock(mu);
        memory[regionKey] = *offers;
        return *offers;
      }
    }
  }
  Result<std::vector<models::Offer>> offers = live();
  if (!offers) return offers;
  {
    std::unique_lock lock(mu);
    memory[regionKey] = *offers;
  }
  if (db && db->SetCache(key, models::OffersToJSON(*offers)) && stored) stored->Tell();
  return offers;
}

}  // namespace tarnwig::cloud
