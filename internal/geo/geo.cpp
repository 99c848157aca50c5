/*
 * Answers where a provider region lies by trying three sources in turn: a cached answer no older
 * than kGuessMaxAge, then the built-in verified places, then the heuristic. Each computed answer
 * is written back to the cache. ApplyOverrides writes every verified place under the key shape
 * cacheKey produces. A per-version flag row guards it, so it runs once per overrides version
 * unless forced. The JSON helpers define the cached row format that both paths share.
 */
#include "internal/geo/geo.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/db/db.hpp"
#include "internal/geo/guess_internal.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::geo {
namespace {

// Cached answers older than 365 days are ignored and computed again.
constexpr std::chrono::seconds kGuessMaxAge = std::chrono::hours(24 * 365);
constexpr const char* kAppliedFlagPrefix = "geo:overrides:applied:";

// Write errors are discarded, so a failed store only means the next call computes the answer
// again.
void store(db::DB* db, std::string_view cloud, std::string_view region, const Place& p) {
  if (db == nullptr) return;
  (void)db->SetCache(cacheKey(cloud, region), placeToJSON(p));
}

}  // namespace

std::string cacheKey(std::string_view cloud, std::string_view region) {
  // Only the region is lower-cased. A cloud given as "Azure" therefore gets keys distinct from
  // those ApplyOverrides seeds, whose clouds are lower-case.
  return fmt::format("geo:guess:v4:{}:{}", cloud, platform::Lower(region));
}

std::string placeToJSON(const Place& p) {
  return nlohmann::json{{"city", p.City}, {"lat", p.Latitude}, {"lon", p.Longitude}}.dump();
}

// Null or absent fields keep Place's zero defaults. A field of the wrong type makes get throw,
// which the catch turns into a failure.
[[nodiscard]] Result<Place> placeFromJSON(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_object()) return platform::Fail("cached place is not an object");
    Place p;
    if (auto it = j.find("city"); it != j.end() && !it->is_null()) p.City = it->get<std::string>();
    if (auto it = j.find("lat"); it != j.end() && !it->is_null()) p.Latitude = it->get<double>();
    if (auto it = j.find("lon"); it != j.end() && !it->is_null()) p.Longitude = it->get<double>();
    return p;
  } catch (const nlohmann::json::exception& e) {
    return platform::Fail(std::string("cached place: ") + e.what());
  }
}

Place GetOrGuess(db::DB* db, const std::string& cloud, const std::string& region, const std::string& hint) {
  if (db != nullptr) {
    // A missing, expired or empty row skips ahead to the overrides, and so does one that
    // placeFromJSON rejects.
    if (auto cached = db->GetCacheWithTTL(cacheKey(cloud, region), kGuessMaxAge); cached && !cached->empty()) {
      // An all-empty guess is a broken row, not an answer: compute it again.
      if (auto p = placeFromJSON(*cached); p && (!p->City.empty() || p->Latitude != 0 || p->Longitude != 0)) {
        return *p;
      }
    }
  }
  // Override answers are stored too, so later calls hit the cache even if ApplyOverrides never
  // ran.
  if (auto p = overrideGuess(cloud, region)) {
    store(db, cloud, region, *p);
    return *p;
  }
  Place p = guessHeuristic(cloud, region, hint);
  store(db, cloud, region, p);
  return p;
}

[[nodiscard]] Status ApplyOverrides(db::DB* db, bool force) {
  if (db == nullptr) return {};
  const std::string flag = kAppliedFlagPrefix + std::string(overridesVersion());
  // Only the flag row's presence is checked; its value is never read.
  if (!force && db->GetCache(flag)) return {};
  const Overrides& o = loadOverrides();
  // Returns before anything is written, the flag included, so the next start tries again.
  if (o.ParseError) return platform::Fail(*o.ParseError);
  // Map keys are "<cloud>:<region>" already lower-cased, as cacheKey writes them.
  for (const auto& [key, place] : o.Places) {
    (void)db->SetCache("geo:guess:v4:" + key, placeToJSON(place));
  }
  (void)db->SetCache(flag, "1");
  return {};
}

bool ForceSeedRequested() {
  // Any other value, such as "true", " 1" or an empty string, leaves force off.
  const char* v = std::getenv("TARNWIG_GEO_FORCE_SEED");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace tarnwig::geo
