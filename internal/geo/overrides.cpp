/*
 * Holds the verified places as an embedded JSON document and parses it on first use into a map
 * keyed by lower-cased "cloud:region". Exact lookups are answered from that map. The version
 * string sits beside the document so ApplyOverrides can compare it without parsing. A
 * function-local static holds the map, and C++ initialises it exactly once even under concurrent
 * first calls. A parse failure yields an empty map with ParseError set, so lookups simply miss and
 * the heuristic answers instead.
 */
#include <nlohmann/json.hpp>

#include "internal/geo/guess_internal.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::geo {
namespace {

// Bump whenever a row of the document below changes, so that every user's cache is
// rewritten once at the next start. Kept out of the document: an ordinary start only
// compares it and never needs the rows parsed.
constexpr const char* kOverridesVersion = "2025-12-24-geo-seed-2";

// Verified places.
constexpr const char* kOverridesDocument = R"json({
  "overrides": [
    {"cloud": "azure", "region": "uksouth", "city": "London", "lat": 51.5072, "lon": -0.1276},
    {"cloud": "azure", "region": "ukwest", "city": "Cardiff", "lat": 51.4816, "lon": -3.1791},
    {"cloud": "azure", "region": "francecentral", "city": "Paris", "lat": 48.8566, "lon": 2.3522},
    {"cloud": "azure", "region": "francesouth", "city": "Marseille", "lat": 43.2965, "lon": 5.3698},
    {"cloud": "azure", "region": "germanywestcentral", "city": "Frankfurt", "lat": 50.1109, "lon": 8.6821},
    {"cloud": "azure", "region": "germanynorth", "city": "Berlin", "lat": 52.52, "lon": 13.405},
    {"cloud": "azure", "region": "swedencentral", "city": "Stockholm", "lat": 59.3293, "lon": 18.0686},
    {"cloud": "azure", "region": "norwayeast", "city": "Oslo", "lat": 59.9139, "lon": 10.7522},
    {"cloud": "azure", "region": "norwaywest", "city": "Bergen", "lat": 60.3913, "lon": 5.3221},
    {"cloud": "azure", "region": "polandcentral", "city": "Warsaw", "lat": 52.2297, "lon": 21.0122},
    {"cloud": "azure", "region": "spaincentral", "city": "Madrid", "lat": 40.4168, "lon": -3.7038},
    {"cloud": "azure", "region": "switzerlandnorth", "city": "Zurich", "lat": 47.3769, "lon": 8.5417},
    {"cloud": "azure", "region": "switzerlandwest", "city": "Geneva", "lat": 46.2044, "lon": 6.1432},
    {"cloud": "azure", "region": "italynorth", "city": "Milan", "lat": 45.4642, "lon": 9.19},
    {"cloud": "azure", "region": "centralindia", "city": "Pune", "lat": 18.5204, "lon": 73.8567},
    {"cloud": "azure", "region": "southindia", "city": "Chennai", "lat": 13.0827, "lon": 80.2707},
    {"cloud": "azure", "region": "westindia", "city": "Mumbai", "lat": 19.076, "lon": 72.8777},
    {"cloud": "azure", "region": "japaneast", "city": "Tokyo", "lat": 35.6762, "lon": 139.6503},
    {"cloud": "azure", "region": "japanwest", "city": "Osaka", "lat": 34.6937, "lon": 135.5023},
    {"cloud": "azure", "region": "koreacentral", "city": "Seoul", "lat": 37.5665, "lon": 126.978},
    {"cloud": "azure", "region": "koreasouth", "city": "Busan", "lat": 35.1796, "lon": 129.0756},
    {"cloud": "azure", "region": "southeastasia", "city": "Singapore", "lat": 1.3521, "lon": 103.8198},
    {"cloud": "azure", "region": "eastasia", "city": "Hong Kong", "lat": 22.3193, "lon": 114.1694},
    {"cloud": "azure", "region": "taiwan", "city": "Taipei", "lat": 25.033, "lon": 121.5654},
    {"cloud": "azure", "region": "indonesiacentral", "city": "Jakarta", "lat": -6.2088, "lon": 106.8456},
    {"cloud": "azure", "region": "malaysiawest", "city": "Kuala Lumpur", "lat": 3.139, "lon": 101.6869},
    {"cloud": "gcp", "region": "us-east4", "city": "Ashburn", "lat": 39.0438, "lon": -77.4874},
    {"cloud": "gcp", "region": "us-east1", "city": "Charleston", "lat": 32.7765, "lon": -79.9311},
    {"cloud": "gcp", "region": "us-east5", "city": "Columbus", "lat": 39.9612, "lon": -82.9988},
    {"cloud": "gcp", "region": "us-central1", "city": "Des Moines", "lat": 41.5868, "lon": -93.625},
    {"cloud": "gcp", "region": "us-south1", "city": "Dallas", "lat": 32.7767, "lon": -96.797},
    {"cloud": "gcp", "region": "europe-west1", "city": "Brussels", "lat": 50.8503, "lon": 4.3517},
    {"cloud": "gcp", "region": "europe-west2", "city": "London", "lat": 51.5072, "lon": -0.1276},
    {"cloud": "gcp", "region": "europe-west3", "city": "Frankfurt", "lat": 50.1109, "lon": 8.6821},
    {"cloud": "gcp", "region": "europe-west4", "city": "Amsterdam", "lat": 52.3676, "lon": 4.9041},
    {"cloud": "gcp", "region": "europe-west6", "city": "Zurich", "lat": 47.3769, "lon": 8.5417},
    {"cloud": "gcp", "region": "europe-west9", "city": "Paris", "lat": 48.8566, "lon": 2.3522},
    {"cloud": "gcp", "region": "australia-southeast1", "city": "Sydney", "lat": -33.8688, "lon": 151.2093},
    {"cloud": "gcp", "region": "australia-southeast2", "city": "Melbourne", "lat": -37.8136, "lon": 144.9631},
    {"cloud": "gcp", "region": "southamerica-east1", "city": "Sao Paulo", "lat": -23.5505, "lon": -46.6333},
    {"cloud": "gcp", "region": "africa-south1", "city": "Johannesburg", "lat": -26.2041, "lon": 28.0473},
    {"cloud": "gcp", "region": "asia-southeast1", "city": "Singapore", "lat": 1.3521, "lon": 103.8198}
  ]
})json";

// Any absent key, wrong-typed value or malformed text throws a JSON exception. The result is
// therefore either the full map or an empty one carrying the error.
Overrides parseOverrides() {
  Overrides out;
  try {
    auto doc = nlohmann::json::parse(kOverridesDocument);
    // Version is set only on success; the catch clears it again, so an empty Version always goes
    // with ParseError.
    out.Version = kOverridesVersion;
    for (const auto& row : doc.at("overrides")) {
      Place p{row.at("city").get<std::string>(), row.at("lat").get<double>(), row.at("lon").get<double>()};
      // A later duplicate key overwrites an earlier one. Both parts are lower-cased so that keys
      // built the way cacheKey builds them hit.
      out.Places[platform::Lower(row.at("cloud").get<std::string>()) + ":" +
                 platform::Lower(row.at("region").get<std::string>())] = p;
    }
  } catch (const nlohmann::json::exception& e) {
    out.Version.clear();
    out.Places.clear();
    out.ParseError = Error::Wrap("failed to parse geo overrides", Error(e.what()));
  }
  return out;
}

}  // namespace

// Returns the constant without calling loadOverrides, so the seed check costs no parse.
std::string_view overridesVersion() { return kOverridesVersion; }

// Every call returns the same object. A parse error is kept as well and never retried.
const Overrides& loadOverrides() {
  // Never freed: worker threads may still read it while the process exits.
  static const Overrides* overrides = new Overrides(parseOverrides());
  return *overrides;
}

// Only the region is lower-cased, and the map holds lower-case clouds, so a cloud like "Azure"
// never matches. For example, ("gcp", "AFRICA-SOUTH1") builds "gcp:africa-south1" and finds
// Johannesburg.
std::optional<Place> overrideGuess(std::string_view cloud, std::string_view region) {
  const auto& places = loadOverrides().Places;
  std::string key(cloud);
  key += ':';
  key += platform::Lower(region);
  if (auto it = places.find(key); it != places.end()) return it->second;
  // On a miss, GetOrGuess falls through to the heuristic.
  return std::nullopt;
}

}  // namespace tarnwig::geo
