/*
 * Holds the fixed anchor list and the provider-region table, and builds from them, once before
 * main, a heap table that is never freed. The table is a vector of RegionMapping rows plus a hash
 * index keyed by "<cloud>:<region>"; the index points into that vector and caches each row's
 * anchor position. LookupRegion, GetAnchorForRegion and AnchorIndexForKey all read that index,
 * while Anchors and RegionMappings expose the two arrays directly. Because the table is const and
 * built before main, callers share it without locking.
 */
#include "internal/geo/anchors.hpp"

#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

namespace tarnwig::geo {
namespace {

// This order is the output order of clusters and the tie-break order of nearest-anchor searches.
// An index into this array is what Entry::anchor and AnchorIndexForKey return, so inserting or
// reordering anchors shifts every such index. The declared size must match the number of
// initializers, or the remaining entries are value-initialized with empty labels and 0,0
// coordinates.
constexpr std::array<Anchor, 15> kAnchors = {{
    {"Virginia", 37.43, -79.0},
    {"Texas", 29.42, -98.5},
    {"California", 37.35, -121.95},
    {"Toronto", 43.65, -79.38},
    {"Sao Paulo", -23.55, -46.63},
    {"Dublin", 53.35, -6.26},
    {"Amsterdam", 52.37, 4.9},
    {"Stockholm", 59.33, 18.07},
    {"Zurich", 47.38, 8.54},
    {"Dubai", 25.2, 55.27},
    {"Johannesburg", -26.2, 28.05},
    {"Mumbai", 19.08, 72.88},
    {"Singapore", 1.35, 103.82},
    {"Tokyo", 35.68, 139.77},
    {"Sydney", -33.87, 151.21},
}};

// Source form of a table row: the anchor is named by label and is resolved to coordinates and an
// index only when the table is built.
struct Row {
  std::string_view cloud;
  std::string_view region;
  std::string_view anchor;
};

// Each anchor text must equal a kAnchors label exactly. A label that matches none gives a row at
// 0,0 with index -1, which ClusterByAnchors treats as having no table entry. If a cloud:region
// pair is repeated, both rows stay in RegionMappings(), but the index keeps only the first because
// emplace does not overwrite.
constexpr Row kRows[] = {
    {"azure", "eastus", "Virginia"},
    {"azure", "eastus2", "Virginia"},
    {"azure", "eastus2euap", "Virginia"},
    {"azure", "eastusstg", "Virginia"},
    {"azure", "southcentralus", "Texas"},
    {"azure", "southcentralusstg", "Texas"},
    {"azure", "centralus", "Texas"},
    {"azure", "centraluseuap", "Texas"},
    {"azure", "northcentralus", "Texas"},
    {"azure", "westcentralus", "Texas"},
    {"azure", "mexicocentral", "Texas"},
    {"azure", "westus", "California"},
    {"azure", "westus2", "California"},
    {"azure", "westus3", "California"},
    {"azure", "canadacentral", "Toronto"},
    {"azure", "canadaeast", "Toronto"},
    {"azure", "brazilsouth", "Sao Paulo"},
    {"azure", "brazilsoutheast", "Sao Paulo"},
    {"azure", "chilecentral", "Sao Paulo"},
    {"azure", "northeurope", "Dublin"},
    {"azure", "uksouth", "Dublin"},
    {"azure", "ukwest", "Dublin"},
    {"azure", "westeurope", "Amsterdam"},
    {"azure", "belgiumcentral", "Amsterdam"},
    {"azure", "germanywestcentral", "Amsterdam"},
    {"azure", "germanynorth", "Amsterdam"},
    {"azure", "francecentral", "Amsterdam"},
    {"azure", "francesouth", "Amsterdam"},
    {"azure", "polandcentral", "Amsterdam"},
    {"azure", "spaincentral", "Amsterdam"},
    {"azure", "swedencentral", "Stockholm"},
    {"azure", "norwayeast", "Stockholm"},
    {"azure", "norwaywest", "Stockholm"},
    {"azure", "switzerlandnorth", "Zurich"},
    {"azure", "switzerlandwest", "Zurich"},
    {"azure", "italynorth", "Zurich"},
    {"azure", "austriaeast", "Zurich"},
    {"azure", "uaenorth", "Dubai"},
    {"azure", "uaecentral", "Dubai"},
    {"azure", "qatarcentral", "Dubai"},
    {"azure", "israelcentral", "Dubai"},
    {"azure", "southafricanorth", "Johannesburg"},
    {"azure", "southafricawest", "Johannesburg"},
    {"azure", "centralindia", "Mumbai"},
    {"azure", "westindia", "Mumbai"},
    {"azure", "southindia", "Mumbai"},
    {"azure", "jioindiawest", "Mumbai"},
    {"azure", "jioindiacentral", "Mumbai"},
    {"azure", "southeastasia", "Singapore"},
    {"azure", "malaysiawest", "Singapore"},
    {"azure", "indonesiacentral", "Singapore"},
    {"azure", "japaneast", "Tokyo"},
    {"azure", "japanwest", "Tokyo"},
    {"azure", "koreacentral", "Tokyo"},
    {"azure", "koreasouth", "Tokyo"},
    {"azure", "eastasia", "Tokyo"},
    {"azure", "australiaeast", "Sydney"},
    {"azure", "australiasoutheast", "Sydney"},
    {"azure", "australiacentral", "Sydney"},
    {"azure", "australiacentral2", "Sydney"},
    {"azure", "newzealandnorth", "Sydney"},
    {"gcp", "us-east4", "Virginia"},
    {"gcp", "us-east1", "Virginia"},
    {"gcp", "us-east5", "Virginia"},
    {"gcp", "us-central1", "Texas"},
    {"gcp", "us-south1", "Texas"},
    {"gcp", "us-west1", "California"},
    {"gcp", "us-west2", "California"},
    {"gcp", "us-west3", "California"},
    {"gcp", "us-west4", "California"},
    {"gcp", "northamerica-northeast1", "Toronto"},
    {"gcp", "northamerica-northeast2", "Toronto"},
    {"gcp", "northamerica-south1", "Toronto"},
    {"gcp", "southamerica-east1", "Sao Paulo"},
    {"gcp", "southamerica-west1", "Sao Paulo"},
    {"gcp", "europe-west2", "Dublin"},
    {"gcp", "europe-west1", "Amsterdam"},
    {"gcp", "europe-west3", "Amsterdam"},
    {"gcp", "europe-west4", "Amsterdam"},
    {"gcp", "europe-west9", "Amsterdam"},
    {"gcp", "europe-west10", "Amsterdam"},
    {"gcp", "europe-central2", "Amsterdam"},
    {"gcp", "europe-southwest1", "Amsterdam"},
    {"gcp", "europe-north1", "Stockholm"},
    {"gcp", "europe-north2", "Stockholm"},
    {"gcp", "europe-west6", "Zurich"},
    {"gcp", "europe-west8", "Zurich"},
    {"gcp", "europe-west12", "Zurich"},
    {"gcp", "me-west1", "Dubai"},
    {"gcp", "me-central1", "Dubai"},
    {"gcp", "me-central2", "Dubai"},
    {"gcp", "africa-south1", "Johannesburg"},
    {"gcp", "asia-south1", "Mumbai"},
    {"gcp", "asia-south2", "Mumbai"},
    {"gcp", "asia-southeast1", "Singapore"},
    {"gcp", "asia-southeast2", "Singapore"},
    {"gcp", "asia-northeast1", "Tokyo"},
    {"gcp", "asia-northeast2", "Tokyo"},
    {"gcp", "asia-northeast3", "Tokyo"},
    {"gcp", "asia-east1", "Tokyo"},
    {"gcp", "asia-east2", "Tokyo"},
    {"gcp", "australia-southeast1", "Sydney"},
    {"gcp", "australia-southeast2", "Sydney"},
    {"hetzner", "fsn1", "Amsterdam"},
    {"hetzner", "nbg1", "Amsterdam"},
    {"hetzner", "hel1", "Stockholm"},
    {"hetzner", "ash", "Virginia"},
    {"hetzner", "hil", "California"},
    {"hetzner", "sin", "Singapore"},
    {"aws", "us-east-1", "Virginia"},
    {"aws", "us-east-2", "Virginia"},
    {"aws", "us-west-1", "California"},
    {"aws", "us-west-2", "California"},
    {"aws", "ca-central-1", "Toronto"},
    {"aws", "ca-west-1", "Toronto"},
    {"aws", "sa-east-1", "Sao Paulo"},
    {"aws", "mx-central-1", "Texas"},
    {"aws", "eu-west-1", "Dublin"},
    {"aws", "eu-west-2", "Dublin"},
    {"aws", "eu-central-1", "Amsterdam"},
    {"aws", "eu-west-3", "Amsterdam"},
    {"aws", "eu-central-2", "Zurich"},
    {"aws", "eu-south-1", "Zurich"},
    {"aws", "eu-south-2", "Zurich"},
    {"aws", "eu-north-1", "Stockholm"},
    {"aws", "me-south-1", "Dubai"},
    {"aws", "me-central-1", "Dubai"},
    {"aws", "il-central-1", "Dubai"},
    {"aws", "af-south-1", "Johannesburg"},
    {"aws", "ap-south-1", "Mumbai"},
    {"aws", "ap-south-2", "Mumbai"},
    {"aws", "ap-southeast-1", "Singapore"},
    {"aws", "ap-southeast-3", "Singapore"},
    {"aws", "ap-southeast-5", "Singapore"},
    {"aws", "ap-southeast-7", "Singapore"},
    {"aws", "ap-northeast-1", "Tokyo"},
    {"aws", "ap-northeast-2", "Tokyo"},
    {"aws", "ap-northeast-3", "Tokyo"},
    {"aws", "ap-east-1", "Tokyo"},
    {"aws", "ap-east-2", "Tokyo"},
    {"aws", "ap-southeast-2", "Sydney"},
    {"aws", "ap-southeast-4", "Sydney"},
    {"aws", "ap-southeast-6", "Sydney"},
    {"vultr", "ewr", "Virginia"},
    {"vultr", "mia", "Virginia"},
    {"vultr", "atl", "Virginia"},
    {"vultr", "dfw", "Texas"},
    {"vultr", "ord", "Texas"},
    {"vultr", "mex", "Texas"},
    {"vultr", "hnl", "Texas"},
    {"vultr", "lax", "California"},
    {"vultr", "sjc", "California"},
    {"vultr", "sea", "California"},
    {"vultr", "yto", "Toronto"},
    {"vultr", "sao", "Sao Paulo"},
    {"vultr", "scl", "Sao Paulo"},
    {"vultr", "lhr", "Dublin"},
    {"vultr", "man", "Dublin"},
    {"vultr", "ams", "Amsterdam"},
    {"vultr", "fra", "Amsterdam"},
    {"vultr", "cdg", "Amsterdam"},
    {"vultr", "waw", "Amsterdam"},
    {"vultr", "mad", "Amsterdam"},
    {"vultr", "sto", "Stockholm"},
    {"vultr", "tlv", "Dubai"},
    {"vultr", "jnb", "Johannesburg"},
    {"vultr", "bom", "Mumbai"},
    {"vultr", "del", "Mumbai"},
    {"vultr", "blr", "Mumbai"},
    {"vultr", "sgp", "Singapore"},
    {"vultr", "nrt", "Tokyo"},
    {"vultr", "itm", "Tokyo"},
    {"vultr", "icn", "Tokyo"},
    {"vultr", "syd", "Sydney"},
    {"vultr", "mel", "Sydney"},
};

// is_transparent together with std::equal_to<> enables heterogeneous lookup, so find can take a
// std::string_view without building a std::string. Stored std::string keys and looked-up views
// both go through the same string_view hash, so equal text always hashes alike.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Value in the index: row points into Table::rows, and anchor is the kAnchors position, or -1 when
// the row's label names no anchor.
struct Entry {
  const RegionMapping* row;
  int anchor;  // position in kAnchors
};

// byKey holds raw pointers into rows, so rows must never grow or reallocate once byKey has been
// filled.
struct Table {
  std::vector<RegionMapping> rows;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> byKey;  // "<cloud>:<region>"
};

// Linear scan that returns the first matching position, or -1 when no label is equal. It runs only
// while the table is being built, so its cost is paid once per row at start.
int findAnchor(std::string_view label) {
  for (std::size_t i = 0; i < kAnchors.size(); ++i) {
    if (kAnchors[i].Label == label) return static_cast<int>(i);
  }
  return -1;
}

const Table& table() {
  // Never freed: any thread may read it until the process ends.
  static const Table* t = [] {
    // rows is reserved and filled completely before the index loop takes any addresses, so no
    // later push_back can move a row that byKey points to.
    auto* out = new Table;
    out->rows.reserve(std::size(kRows));
    for (const auto& r : kRows) {
      // For example, {"aws","eu-west-1","Dublin"} gives a = 5, so the row copies Dublin's 53.35,
      // -6.26. A = -1 leaves the coordinates at 0,0.
      const int a = findAnchor(r.anchor);
      out->rows.push_back(RegionMapping{std::string(r.cloud), std::string(r.region), std::string(r.anchor),
                                        a >= 0 ? kAnchors[a].Lat : 0, a >= 0 ? kAnchors[a].Lon : 0});
    }
    // Keys join cloud and region with a colon, e.g. "gcp:us-west1". The anchor position is looked
    // up again from the copied label rather than carried over from the first loop.
    for (const auto& m : out->rows) out->byKey.emplace(m.Cloud + ":" + m.Region, Entry{&m, findAnchor(m.Anchor)});
    return out;
  }();
  return *t;
}

// Built before main so that no caller ever pays for (or races on) the first build.
[[maybe_unused]] const Table& kBuiltAtStart = table();

}  // namespace

// The span views the constexpr array itself, so the labels it yields stay valid for the whole run.
std::span<const Anchor> Anchors() { return kAnchors; }

// Builds the same "<cloud>:<region>" text as the table keys, with no case folding or trimming, so
// "Azure" with "eastus" misses. The returned pointer points into the never-freed table and stays
// valid for the life of the process.
const RegionMapping* LookupRegion(std::string_view cloud, std::string_view region) {
  std::string key;
  key.reserve(cloud.size() + 1 + region.size());
  key.append(cloud).append(":").append(region);
  const auto& byKey = table().byKey;
  auto it = byKey.find(std::string_view(key));
  return it == byKey.end() ? nullptr : it->second.row;
}

// Takes the key already joined, so a caller looping over many regions can reuse one string buffer.
// A result of -1 covers both a missing key and a row whose anchor label matched no anchor.
int AnchorIndexForKey(std::string_view key) {
  const auto& byKey = table().byKey;
  auto it = byKey.find(key);
  return it == byKey.end() ? -1 : it->second.anchor;
}

// Returns a copy of the label that the caller owns; an empty string means the table has no row for
// the pair.
std::string GetAnchorForRegion(std::string_view cloud, std::string_view region) {
  const RegionMapping* m = LookupRegion(cloud, region);
  return m ? m->Anchor : std::string();
}

// Rows come out in kRows order as they were built, but the header promises no order, so callers
// should not rely on it.
std::span<const RegionMapping> RegionMappings() { return table().rows; }

}  // namespace tarnwig::geo
