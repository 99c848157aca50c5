/*
 * Gets a cloud's regions through three layers: memory, then the answer cache, then a live lookup.
 * The lookup_ mutex lets one thread fill the layers while the others wait, then find its answer in
 * memory. mu_ guards only the kept list.
 */
#include "internal/cloud/region_cache.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "internal/cloud/offer_cache.hpp"

namespace tarnwig::cloud {
namespace {

// The answer cache's list; none when it is empty or not a list of regions.
std::optional<std::vector<models::Region>> Stored(const std::string& text) {
  // Parsing without exceptions turns malformed text into a discarded value, which fails the array
  // test.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array() || j.empty()) return std::nullopt;
  std::vector<models::Region> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    // A single entry that is not an object, as in "[1, 2]", rejects the whole list.
    if (!e.is_object()) return std::nullopt;
    try {
      out.push_back(e.get<models::Region>());
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

Result<std::vector<models::Region>> RegionCache::Get(db::DB* db, const Live& live) {
  auto known = [this]() -> std::optional<std::vector<models::Region>> {
    std::shared_lock lock(mu_);
    if (regions_.empty()) return std::nullopt;
    return regions_;
  };
  auto keep = [this](const std::vector<models::Region>& regions) {
    std::unique_lock lock(mu_);
    regions_ = regions;
  };
  if (auto regions = known()) return *regions;
  std::lock_guard one(lookup_);
  // Checked again under lookup_, because the thread that held it may have just filled memory.
  if (auto regions = known()) return *regions;
  const bool stored = db && !dbKey_.empty();
  if (stored) {
    if (auto text = db->GetCacheWithTTL(dbKey_, kOfferCacheAge); text && !text->empty()) {
      if (auto regions = Stored(*text)) {
        // Places learnt since the list was stored are filled in once.
        bool changed = false;
        for (auto& r : *regions) {
          // A region with a city and a nonzero coordinate is already placed. Others go through
          // PlaceRegion, and the stored list is rewritten only when one of them changed.
          if (!r.GeoCity.empty() && (r.Latitude != 0 || r.Longitude != 0)) continue;
          models::Region before = r;
          PlaceRegion(db, r, r.Name);
          changed = changed || !(before == r);
        }
        if (changed) (void)db->SetCache(dbKey_, models::RegionsToJSON(*regions));
        keep(*regions);
        return *regions;
      }
    }
  }
  auto regions = live();
  if (!regions) return regions;
  // An empty live answer is returned but not kept in memory. Its stored copy "[]" is also refused
  // on a later read, so the next Get looks up again.
  if (!regions->empty()) keep(*regions);
  if (stored) (void)db->SetCache(dbKey_, models::RegionsToJSON(*regions));
  return regions;
}

}  // namespace tarnwig::cloud
