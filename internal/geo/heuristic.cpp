/*
 * Guesses a region's place when the verified document has none, in three stages. It first looks
 * for an exact match in kExplicitRows by cloud and lower-cased region. Next come prefix and
 * substring rules on the region alone, then keyword matches on the region joined with the
 * lower-cased hint, with Frankfurt as the last answer. Every branch returns a fixed place, so the
 * function always answers. The cloud is compared exactly as given, so a differently cased cloud
 * skips every cloud-specific row and rule.
 */
#include <array>
#include <initializer_list>

#include "internal/geo/guess_internal.hpp"
#include "internal/geo/text.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::geo {
namespace {

// To match, cloud and region must be lower-case, because the compared region is lower-cased while
// the cloud is compared as given.
struct Row {
  std::string_view cloud;
  std::string_view region;
  std::string_view city;
  double lat;
  double lon;
};

// Regions the verified document does not list but whose place is known.
constexpr std::array kExplicitRows = {
    Row{"hetzner", "ash", "Ashburn", 39.04, -77.49},
    Row{"hetzner", "hil", "Hillsboro", 45.52, -122.99},
    Row{"hetzner", "sin", "Singapore", 1.35, 103.82},
    Row{"hetzner", "fsn1", "Falkenstein", 50.47, 12.37},
    Row{"hetzner", "hel1", "Helsinki", 60.17, 24.94},
    Row{"hetzner", "nbg1", "Nuremberg", 49.45, 11.08},
    Row{"azure", "westus", "San Jose", 37.3382, -121.8863},
    Row{"azure", "eastus", "Ashburn", 39.0438, -77.4874},
    Row{"azure", "westus2", "Seattle", 47.6062, -122.3321},
    Row{"azure", "centralus", "Des Moines", 41.5868, -93.625},
    Row{"azure", "westeurope", "Amsterdam", 52.3676, 4.9041},
    Row{"azure", "austriaeast", "Vienna", 48.2082, 16.3738},
    Row{"azure", "northeurope", "Dublin", 53.3498, -6.2603},
    Row{"azure", "jioindiawest", "Mumbai", 19.076, 72.8777},
    Row{"azure", "jioindiacentral", "Delhi", 28.6139, 77.209},
    Row{"gcp", "us-west3", "Salt Lake City", 40.7608, -111.891},
    Row{"gcp", "us-west4", "Las Vegas", 36.1699, -115.1398},
    Row{"gcp", "asia-east1", "Taipei", 25.033, 121.5654},
    Row{"gcp", "asia-east2", "Hong Kong", 22.3193, 114.1694},
    Row{"gcp", "asia-south1", "Mumbai", 19.076, 72.8777},
    Row{"gcp", "asia-south2", "Delhi", 28.6139, 77.209},
    Row{"gcp", "asia-southeast2", "Jakarta", -6.2088, 106.8456},
    Row{"gcp", "asia-northeast1", "Tokyo", 35.6762, 139.6503},
    Row{"gcp", "asia-northeast2", "Osaka", 34.6937, 135.5023},
    Row{"gcp", "asia-northeast3", "Seoul", 37.5665, 126.978},
    Row{"gcp", "europe-west8", "Milan", 45.4642, 9.19},
    Row{"gcp", "europe-west10", "Berlin", 52.52, 13.405},
    Row{"gcp", "europe-west12", "Turin", 45.0703, 7.6869},
    Row{"gcp", "europe-north1", "Helsinki", 60.1699, 24.9384},
    Row{"gcp", "europe-north2", "Stockholm", 59.3293, 18.0686},
    Row{"gcp", "europe-central2", "Warsaw", 52.2297, 21.0122},
    Row{"gcp", "europe-southwest1", "Madrid", 40.4168, -3.7038},
    // Neither is in the verified document; without a row both would fall to Des Moines.
    Row{"gcp", "us-west1", "The Dalles", 45.5946, -121.1787},
    Row{"gcp", "us-west2", "Los Angeles", 34.0522, -118.2437},
};

// Fallback places returned by the rules below. Their coordinates equal those used for the same
// cities in the explicit rows or the verified document.
const Place kDesMoines{"Des Moines", 41.5868, -93.625};
const Place kFrankfurt{"Frankfurt", 50.1109, 8.6821};
const Place kDelhi{"Delhi", 28.6139, 77.209};
const Place kSydney{"Sydney", -33.8688, 151.2093};
const Place kJohannesburg{"Johannesburg", -26.2041, 28.0473};
const Place kSaoPaulo{"Sao Paulo", -23.5505, -46.6333};

// Returns at the first word found anywhere in s.
bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (contains(s, w)) return true;
  }
  return false;
}

}  // namespace

// Plain substring tests on purpose: short words match inside longer ones ("uk" in
// "ukwest", "nz" anywhere), and a code that names no place lands in Frankfurt.
Place guessHeuristic(std::string_view cloud, std::string_view region, std::string_view hint) {
  // Explicit rows come before any rule, so gcp "us-west1" gives The Dalles rather than the "us-"
  // rule's Des Moines.
  const std::string r = platform::Lower(region);
  for (const auto& row : kExplicitRows) {
    if (row.cloud == cloud && row.region == r) return Place{std::string(row.city), row.lat, row.lon};
  }
  if (cloud == "gcp" && r.starts_with("us-")) return kDesMoines;
  // Runs after the explicit rows, so "westus" still gives San Jose while "southcentralus" gives
  // Des Moines.
  if (cloud == "azure" && r.ends_with("us")) return kDesMoines;
  // These rules look at the region only. For example, azure "brazilsouth" contains "brazil" and
  // gives Sao Paulo before the hint is ever consulted.
  if (r.starts_with("europe-") || contains(r, "europe")) return kFrankfurt;
  if (r.starts_with("asia-") || contains(r, "asia")) return kDelhi;
  if (r.starts_with("australia")) return kSydney;
  if (r.starts_with("africa-") || contains(r, "africa")) return kJohannesburg;
  if (r.starts_with("southamerica-") || contains(r, "brazil")) return kSaoPaulo;

  // The hint supplies country names that a bare code lacks, such as "Tokyo, Japan" for "nrt". The
  // space keeps the region's last letters and the hint's first letters from running together into
  // one word.
  std::string s = r;
  s += ' ';
  s += platform::Lower(hint);
  if (containsAny(s, {"asia", "indonesia", "japan", "korea", "malaysia", "singapore", "hongkong", "taiwan", "thailand",
                      "vietnam", "philippines"})) {
    return kDelhi;
  }
  if (contains(s, "africa")) return kJohannesburg;
  if (containsAny(s, {"south america", "southamerica", "brazil", "chile", "argentina"})) return kSaoPaulo;
  if (containsAny(s, {"australia", "new zealand", "nz"})) return kSydney;
  // Reached when neither the code nor the hint holds any listed word, as with aws
  // "ap-northeast-1".
  return kFrankfurt;
}

}  // namespace tarnwig::geo
