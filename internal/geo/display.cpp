/*
 * Turns provider region codes into display labels and flags Azure locations that are not real
 * placement regions. A display-name table and a set of meta names are copied once, before main,
 * into hash tables that hold views into the constant arrays and are never freed.
 * FormatRegionDisplay prefers the table's name, then the caller's name, then the bare code.
 * IsMetaLocation checks Azure locations against the set and a few suffixes.
 */
#include "internal/geo/display.hpp"

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "internal/geo/text.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::geo {
namespace {

// Source row for a display name. Codes with no row here fall back to the name passed to
// FormatRegionDisplay, so this table need not cover every region in the anchor table.
struct Row {
  std::string_view cloud;
  std::string_view code;
  std::string_view name;
};

// Names with non-ASCII letters, such as São Paulo, are returned unchanged. A repeated cloud/code
// pair keeps its first name, because emplace does not overwrite.
constexpr Row kDisplayNames[] = {
    {"hetzner", "fsn1", "Falkenstein, Germany"},
    {"hetzner", "nbg1", "Nuremberg, Germany"},
    {"hetzner", "hel1", "Helsinki, Finland"},
    {"hetzner", "ash", "Ashburn, USA"},
    {"hetzner", "hil", "Hillsboro, USA"},
    {"hetzner", "sin", "Singapore"},
    {"aws", "us-east-1", "N. Virginia, USA"},
    {"aws", "us-east-2", "Ohio, USA"},
    {"aws", "us-west-1", "N. California, USA"},
    {"aws", "us-west-2", "Oregon, USA"},
    {"aws", "ca-central-1", "Montreal, Canada"},
    {"aws", "ca-west-1", "Calgary, Canada"},
    {"aws", "sa-east-1", "São Paulo, Brazil"},
    {"aws", "eu-west-1", "Dublin, Ireland"},
    {"aws", "eu-west-2", "London, UK"},
    {"aws", "eu-west-3", "Paris, France"},
    {"aws", "eu-central-1", "Frankfurt, Germany"},
    {"aws", "eu-central-2", "Zurich, Switzerland"},
    {"aws", "eu-south-1", "Milan, Italy"},
    {"aws", "eu-south-2", "Madrid, Spain"},
    {"aws", "eu-north-1", "Stockholm, Sweden"},
    {"aws", "me-south-1", "Bahrain"},
    {"aws", "me-central-1", "Abu Dhabi, UAE"},
    {"aws", "il-central-1", "Tel Aviv, Israel"},
    {"aws", "af-south-1", "Cape Town, South Africa"},
    {"aws", "ap-south-1", "Mumbai, India"},
    {"aws", "ap-south-2", "Hyderabad, India"},
    {"aws", "ap-southeast-1", "Singapore"},
    {"aws", "ap-southeast-2", "Sydney, Australia"},
    {"aws", "ap-southeast-3", "Jakarta, Indonesia"},
    {"aws", "ap-southeast-4", "Melbourne, Australia"},
    {"aws", "ap-southeast-5", "Kuala Lumpur, Malaysia"},
    {"aws", "ap-northeast-1", "Tokyo, Japan"},
    {"aws", "ap-northeast-2", "Seoul, South Korea"},
    {"aws", "ap-northeast-3", "Osaka, Japan"},
    {"aws", "ap-east-1", "Hong Kong"},
    {"aws", "ap-east-2", "Taipei, Taiwan"},
    {"aws", "mx-central-1", "Querétaro, Mexico"},
    {"azure", "eastus", "Virginia, USA"},
    {"azure", "eastus2", "Virginia, USA"},
    {"azure", "westus", "California, USA"},
    {"azure", "westus2", "Washington, USA"},
    {"azure", "westus3", "Arizona, USA"},
    {"azure", "centralus", "Iowa, USA"},
    {"azure", "northcentralus", "Illinois, USA"},
    {"azure", "southcentralus", "Texas, USA"},
    {"azure", "westcentralus", "Wyoming, USA"},
    {"azure", "canadacentral", "Toronto, Canada"},
    {"azure", "canadaeast", "Quebec, Canada"},
    {"azure", "brazilsouth", "São Paulo, Brazil"},
    {"azure", "northeurope", "Dublin, Ireland"},
    {"azure", "westeurope", "Amsterdam, Netherlands"},
    {"azure", "uksouth", "London, UK"},
    {"azure", "ukwest", "Cardiff, UK"},
    {"azure", "francecentral", "Paris, France"},
    {"azure", "francesouth", "Marseille, France"},
    {"azure", "germanywestcentral", "Frankfurt, Germany"},
    {"azure", "germanynorth", "Berlin, Germany"},
    {"azure", "switzerlandnorth", "Zurich, Switzerland"},
    {"azure", "switzerlandwest", "Geneva, Switzerland"},
    {"azure", "swedencentral", "Gävle, Sweden"},
    {"azure", "norwayeast", "Oslo, Norway"},
    {"azure", "polandcentral", "Warsaw, Poland"},
    {"azure", "italynorth", "Milan, Italy"},
    {"azure", "spaincentral", "Madrid, Spain"},
    {"azure", "uaenorth", "Dubai, UAE"},
    {"azure", "uaecentral", "Abu Dhabi, UAE"},
    {"azure", "qatarcentral", "Doha, Qatar"},
    {"azure", "israelcentral", "Tel Aviv, Israel"},
    {"azure", "southafricanorth", "Johannesburg, South Africa"},
    {"azure", "southafricawest", "Cape Town, South Africa"},
    {"azure", "centralindia", "Pune, India"},
    {"azure", "westindia", "Mumbai, India"},
    {"azure", "southindia", "Chennai, India"},
    {"azure", "southeastasia", "Singapore"},
    {"azure", "eastasia", "Hong Kong"},
    {"azure", "japaneast", "Tokyo, Japan"},
    {"azure", "japanwest", "Osaka, Japan"},
    {"azure", "koreacentral", "Seoul, South Korea"},
    {"azure", "koreasouth", "Busan, South Korea"},
    {"azure", "australiaeast", "Sydney, Australia"},
    {"azure", "australiasoutheast", "Melbourne, Australia"},
    {"azure", "australiacentral", "Canberra, Australia"},
    {"gcp", "us-east1", "S. Carolina, USA"},
    {"gcp", "us-east4", "N. Virginia, USA"},
    {"gcp", "us-east5", "Columbus, USA"},
    {"gcp", "us-central1", "Iowa, USA"},
    {"gcp", "us-south1", "Dallas, USA"},
    {"gcp", "us-west1", "Oregon, USA"},
    {"gcp", "us-west2", "Los Angeles, USA"},
    {"gcp", "us-west3", "Salt Lake City, USA"},
    {"gcp", "us-west4", "Las Vegas, USA"},
    {"gcp", "northamerica-northeast1", "Montreal, Canada"},
    {"gcp", "northamerica-northeast2", "Toronto, Canada"},
    {"gcp", "southamerica-east1", "São Paulo, Brazil"},
    {"gcp", "southamerica-west1", "Santiago, Chile"},
    {"gcp", "europe-west1", "Belgium"},
    {"gcp", "europe-west2", "London, UK"},
    {"gcp", "europe-west3", "Frankfurt, Germany"},
    {"gcp", "europe-west4", "Netherlands"},
    {"gcp", "europe-west6", "Zurich, Switzerland"},
    {"gcp", "europe-west8", "Milan, Italy"},
    {"gcp", "europe-west9", "Paris, France"},
    {"gcp", "europe-west10", "Berlin, Germany"},
    {"gcp", "europe-west12", "Turin, Italy"},
    {"gcp", "europe-north1", "Finland"},
    {"gcp", "europe-north2", "Stockholm, Sweden"},
    {"gcp", "europe-central2", "Warsaw, Poland"},
    {"gcp", "europe-southwest1", "Madrid, Spain"},
    {"gcp", "asia-south1", "Mumbai, India"},
    {"gcp", "asia-south2", "Delhi, India"},
    {"gcp", "asia-southeast1", "Singapore"},
    {"gcp", "asia-southeast2", "Jakarta, Indonesia"},
    {"gcp", "asia-northeast1", "Tokyo, Japan"},
    {"gcp", "asia-northeast2", "Osaka, Japan"},
    {"gcp", "asia-northeast3", "Seoul, South Korea"},
    {"gcp", "asia-east1", "Taiwan"},
    {"gcp", "asia-east2", "Hong Kong"},
    {"gcp", "australia-southeast1", "Sydney, Australia"},
    {"gcp", "australia-southeast2", "Melbourne, Australia"},
    {"gcp", "me-west1", "Tel Aviv, Israel"},
    {"gcp", "me-central1", "Doha, Qatar"},
    {"gcp", "me-central2", "Dammam, Saudi Arabia"},
    {"gcp", "africa-south1", "Johannesburg, South Africa"},
    {"vultr", "ewr", "New Jersey, USA"},
    {"vultr", "ord", "Chicago, USA"},
    {"vultr", "dfw", "Dallas, USA"},
    {"vultr", "sea", "Seattle, USA"},
    {"vultr", "lax", "Los Angeles, USA"},
    {"vultr", "atl", "Atlanta, USA"},
    {"vultr", "mia", "Miami, USA"},
    {"vultr", "sjc", "Silicon Valley, USA"},
    {"vultr", "hnl", "Honolulu, USA"},
    {"vultr", "yto", "Toronto, Canada"},
    {"vultr", "cdg", "Paris, France"},
    {"vultr", "ams", "Amsterdam, Netherlands"},
    {"vultr", "lhr", "London, UK"},
    {"vultr", "fra", "Frankfurt, Germany"},
    {"vultr", "waw", "Warsaw, Poland"},
    {"vultr", "mad", "Madrid, Spain"},
    {"vultr", "sto", "Stockholm, Sweden"},
    {"vultr", "man", "Manchester, UK"},
    {"vultr", "nrt", "Tokyo, Japan"},
    {"vultr", "itm", "Osaka, Japan"},
    {"vultr", "icn", "Seoul, South Korea"},
    {"vultr", "sgp", "Singapore"},
    {"vultr", "syd", "Sydney, Australia"},
    {"vultr", "mel", "Melbourne, Australia"},
    {"vultr", "blr", "Bangalore, India"},
    {"vultr", "del", "Delhi, India"},
    {"vultr", "bom", "Mumbai, India"},
    {"vultr", "jnb", "Johannesburg, South Africa"},
    {"vultr", "sao", "São Paulo, Brazil"},
    {"vultr", "scl", "Santiago, Chile"},
    {"vultr", "tlv", "Tel Aviv, Israel"},
    {"vultr", "mex", "Mexico City, Mexico"},
};

// Entries are lowercase and are compared against the result of platform::Lower on the location.
// They are consulted only for the "azure" cloud.
constexpr std::string_view kMetaNames[] = {
    "asia",
    "asiapacific",
    "australia",
    "brazil",
    "canada",
    "europe",
    "france",
    "germany",
    "global",
    "india",
    "indonesia",
    "israel",
    "italy",
    "japan",
    "korea",
    "malaysia",
    "mexico",
    "newzealand",
    "norway",
    "poland",
    "qatar",
    "singapore",
    "southafrica",
    "spain",
    "sweden",
    "switzerland",
    "taiwan",
    "uae",
    "uk",
    "unitedstates",
    "unitedstateseuap",
};

// All keys and values are string_views into the constexpr arrays, which live for the whole
// program, so the maps own no text. The outer map is keyed by cloud and the inner map by code.
struct Tables {
  // cloud -> code -> display name
  std::unordered_map<std::string_view, std::unordered_map<std::string_view, std::string_view>> display;
  std::unordered_set<std::string_view> meta;
};

const Tables& tables() {
  // Never freed: any thread may read it until the process ends.
  static const Tables* t = [] {
    auto* out = new Tables;
    // operator[] creates a cloud's inner map on that cloud's first row.
    for (const auto& r : kDisplayNames) out->display[r.cloud].emplace(r.code, r.name);
    out->meta.insert(std::begin(kMetaNames), std::end(kMetaNames));
    return out;
  }();
  return *t;
}

// Forces the build during static initialization, so the first caller neither pays for it nor races
// on it.
[[maybe_unused]] const Tables& kBuiltAtStart = tables();

}  // namespace

// Lookup is by exact cloud and code. For example, ("aws","eu-west-2",any name) gives "London, UK
// (eu-west-2)", and ("aws","foo","Foo Region") gives "Foo Region (foo)".
std::string FormatRegionDisplay(std::string_view cloud, std::string_view code, std::string_view name) {
  const auto& display = tables().display;
  if (auto c = display.find(cloud); c != display.end()) {
    if (auto n = c->second.find(code); n != c->second.end()) {
      return std::string(n->second) + " (" + std::string(code) + ")";
    }
  }
  // A name equal to the code would print "foo (foo)", so that case and an empty name both fall
  // through to the bare code.
  if (!name.empty() && name != code) return std::string(name) + " (" + std::string(code) + ")";
  return std::string(code);
}

// Every cloud other than "azure" returns false. For Azure, "eastusstg" matches the "stg" suffix
// and "global" is in the set, while "uaenorth" is neither and counts as a real location.
bool IsMetaLocation(std::string_view cloud, std::string_view location) {
  if (cloud != "azure") return false;
  const std::string l = platform::Lower(location);
  return tables().meta.contains(l) || l.ends_with("stage") || l.ends_with("euap") || l.ends_with("stg");
}

}  // namespace tarnwig::geo
