// The offer caching every adapter runs around its live step: memory, then the answer
// cache (24 h), then the tool. cacheMu is held only for the map reads and writes.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

inline constexpr std::chrono::hours kOfferCacheAge{24};

// A JSON array of offers, or nothing when the text is not one.
std::optional<std::vector<models::Offer>> ParseOfferList(const std::string& text);
std::string OfferListJSON(const std::vector<models::Offer>& offers);

template <class Live>
Result<std::vector<models::Offer>> CachedOffers(std::shared_mutex& mu,
                                                std::map<std::string, std::vector<models::Offer>>& memory,
                                                db::DB* db, const std::string& cloud, const std::string& regionKey,
                                                bool fresh, Live&& live) {
  if (fresh) {
    std::unique_lock lock(mu);
    memory.erase(regionKey);
  } else {
    std::shared_lock lock(mu);
    if (auto it = memory.find(regionKey); it != memory.end()) return it->second;
  }
  const std::string key = cloud + ":offers:" + regionKey;
  if (!fresh && db) {
    if (auto cached = db->GetCacheWithTTL(key, kOfferCacheAge); cached && !cached->empty()) {
      if (auto offers = ParseOfferList(*cached)) {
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
  if (db) (void)db->SetCache(key, OfferListJSON(*offers));
  return offers;
}

}  // namespace tarnwig::cloud
