/*
 * Checks the region table's integrity and known lookups, haversine values, and that the
 * shortlisted nearest-anchor search agrees with a full haversine scan over a grid of the globe. It
 * also checks the ordering and membership rules of ClusterByAnchors, including empty input.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/geo/anchors.hpp"
#include "internal/geo/clusters.hpp"

namespace tarnwig::geo {
namespace {

// Coordinates default to 0,0, which ClusterByAnchors reads as no location.
models::Region region(std::string cloud, std::string id, double lat = 0, double lon = 0) {
  models::Region r;
  r.Cloud = std::move(cloud);
  r.ID = std::move(id);
  r.Latitude = lat;
  r.Longitude = lon;
  return r;
}

std::vector<std::string> labels(const std::vector<Cluster>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.Label);
  return out;
}

TEST(RegionTable, EveryRowNamesAnAnchorAndEachCloudIsComplete) {
  std::set<std::string> anchorLabels;
  for (const auto& a : Anchors()) anchorLabels.insert(std::string(a.Label));
  ASSERT_EQ(anchorLabels.size(), 15u);

  std::map<std::string, int> perCloud;
  std::set<std::string> keys;
  for (const auto& m : RegionMappings()) {
    EXPECT_TRUE(anchorLabels.contains(m.Anchor)) << m.Cloud << ":" << m.Region;
    EXPECT_TRUE(keys.insert(m.Cloud + ":" + m.Region).second) << "duplicate " << m.Cloud << ":" << m.Region;
    ++perCloud[m.Cloud];
  }
  // These per-cloud counts must be updated together with kRows: adding or removing any row fails
  // this test.
  EXPECT_EQ(perCloud,
            (std::map<std::string, int>{{"aws", 34}, {"azure", 61}, {"gcp", 42}, {"hetzner", 6}, {"vultr", 32}}));
}

TEST(RegionTable, AnchorForRegion) {
  struct Case {
    std::string cloud, region, anchor;
  };
  for (const auto& c : std::vector<Case>{
           {"gcp", "us-west1", "California"},
           {"azure", "eastusstg", "Virginia"},
           {"azure", "newzealandnorth", "Sydney"},
           {"hetzner", "hel1", "Stockholm"},
           {"aws", "mx-central-1", "Texas"},
           {"vultr", "hnl", "Texas"},
           {"gcp", "europe-west2", "Dublin"},
           {"Azure", "eastus", ""},  // keys are exact text
           {"azure", "EastUS", ""},
           {"aws", "us-nowhere-1", ""},
       }) {
    EXPECT_EQ(GetAnchorForRegion(c.cloud, c.region), c.anchor) << c.cloud << ":" << c.region;
  }
  // LookupRegion returns a pointer into the static table, so the row's fields can be checked
  // directly.
  const RegionMapping* m = LookupRegion("vultr", "sgp");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Anchor, "Singapore");
  EXPECT_EQ(LookupRegion("vultr", "xxx"), nullptr);
}

TEST(Haversine, KnownDistances) {
  EXPECT_NEAR(haversineKm(51.5072, -0.1276, 48.8566, 2.3522), 343.6, 0.5);  // London - Paris
  // From 0,0 to 0,180, h is 1 up to rounding, so the result is half the circumference: 6371·π km.
  EXPECT_NEAR(haversineKm(0, 0, 0, 180), 3.14159265358979 * 6371, 1e-6);    // antipodes, clamped
  EXPECT_DOUBLE_EQ(haversineKm(10, 20, 10, 20), 0);
  EXPECT_DOUBLE_EQ(haversineKm(-33.87, 151.21, 1.35, 103.82), haversineKm(1.35, 103.82, -33.87, 151.21));
}

TEST(NearestAnchor, EachAnchorIsNearestToItself) {
  for (const auto& a : Anchors()) EXPECT_EQ(findNearestAnchor(a.Lat, a.Lon), a.Label);
  // 48.85, 2.35 has no anchor of its own and resolves to Amsterdam as the closest of the fifteen.
  EXPECT_EQ(findNearestAnchor(48.85, 2.35), "Amsterdam");
  EXPECT_EQ(findNearestAnchor(-41.29, 174.78), "Sydney");  // Wellington
}

// The grid steps of 0.7° in latitude and 1.3° in longitude cover the globe. The reference keeps
// the first anchor on ties, matching the strict < in nearestAnchorIndex.
TEST(NearestAnchor, SameAsComparingEveryHaversineDistance) {
  const auto anchors = Anchors();
  for (double lat = -89.5; lat <= 89.5; lat += 0.7) {
    for (double lon = -180; lon <= 180; lon += 1.3) {
      std::size_t best = 0;
      double bestD = haversineKm(lat, lon, anchors[0].Lat, anchors[0].Lon);
      for (std::size_t i = 1; i < anchors.size(); ++i) {
        const double d = haversineKm(lat, lon, anchors[i].Lat, anchors[i].Lon);
        if (d < bestD) {
          best = i;
          bestD = d;
        }
      }
      ASSERT_EQ(findNearestAnchor(lat, lon), anchors[best].Label) << lat << "," << lon;
    }
  }
}

TEST(ClusterByAnchors, GroupsByTableThenDistanceThenUnknown) {
  std::vector<models::Region> in = {
      region("aws", "nowhere-1"),                 // 0,0: unknown
      region("gcp", "us-west1", 45.59, -121.18),  // table: California, not by distance
      region("aws", "paris-x", 48.85, 2.35),      // nearest: Amsterdam
      region("Azure", "eastus"),                  // exact keys: not in table, 0,0
      region("azure", "westeurope"),              // table: Amsterdam
      region("vultr", "ewr"),                     // table: Virginia
      region("aws", "north-pole", 0, 12.0),       // one coordinate set is enough
  };
  auto out = ClusterByAnchors(in);
  // The expected order follows anchor positions 0, 2, 6 and 10, then Unknown, whatever the input
  // order.
  ASSERT_EQ(labels(out), (std::vector<std::string>{"Virginia", "California", "Amsterdam", "Johannesburg", "Unknown"}));

  EXPECT_EQ(out[0].Members, (std::vector<models::Region>{in[5]}));
  EXPECT_DOUBLE_EQ(out[0].Lat, 37.43);
  EXPECT_DOUBLE_EQ(out[0].Lon, -79.0);
  EXPECT_EQ(out[1].Members, (std::vector<models::Region>{in[1]}));
  EXPECT_EQ(out[2].Members, (std::vector<models::Region>{in[2], in[4]}));  // input order
  EXPECT_EQ(out[3].Members, (std::vector<models::Region>{in[6]}));
  // Unknown gathers, in input order, the table miss at 0,0 and the mixed-case key that misses the
  // table.
  EXPECT_EQ(out[4].Members, (std::vector<models::Region>{in[0], in[3]}));
  EXPECT_DOUBLE_EQ(out[4].Lat, 0);
  EXPECT_DOUBLE_EQ(out[4].Lon, 0);
}

TEST(ClusterByAnchors, EmptyInputGivesNoClusters) { EXPECT_TRUE(ClusterByAnchors({}).empty()); }

}  // namespace
}  // namespace tarnwig::geo
