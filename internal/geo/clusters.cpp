#include "internal/geo/clusters.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "internal/geo/anchors.hpp"

namespace tarnwig::geo {
namespace {

constexpr double kEarthRadiusKm = 6371;
constexpr double kRad = std::numbers::pi / 180;

double squaredSinHalf(double a) {
  double s = std::sin(a / 2);
  return s * s;
}

// The haversine term h; the distance grows with it.
double haversineTerm(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kRad, p2 = lat2 * kRad;
  return squaredSinHalf(p2 - p1) + std::cos(p1) * std::cos(p2) * squaredSinHalf((lon2 - lon1) * kRad);
}

double distanceFromTerm(double h) { return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h))); }

std::size_t nearestAnchorIndex(double lat, double lon) {
  const auto anchors = Anchors();
  double bestH = haversineTerm(lat, lon, anchors[0].Lat, anchors[0].Lon);
  double bestD = distanceFromTerm(bestH);
  std::size_t best = 0;
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    const double h = haversineTerm(lat, lon, anchors[i].Lat, anchors[i].Lon);
    // The distance never shrinks as h grows, so only a smaller h can win; the distance
    // itself still decides, so a tie keeps the earlier anchor.
    if (!(h < bestH)) continue;
    const double d = distanceFromTerm(h);
    if (d < bestD) {
      best = i;
      bestD = d;
      bestH = h;
    }
  }
  return best;
}

}  // namespace

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  return distanceFromTerm(haversineTerm(lat1, lon1, lat2, lon2));
}

std::string_view findNearestAnchor(double lat, double lon) { return Anchors()[nearestAnchorIndex(lat, lon)].Label; }

std::vector<Cluster> ClusterByAnchors(std::span<const models::Region> regions) {
  const auto anchors = Anchors();
  const std::size_t unknown = anchors.size();
  std::vector<std::size_t> group(regions.size());
  std::vector<std::size_t> counts(anchors.size() + 1, 0);

  std::string key;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& r = regions[i];
    key.assign(r.Cloud).append(":").append(r.ID);
    std::size_t g = unknown;
    if (const RegionMapping* m = LookupRegionKey(key); m != nullptr && !m->Anchor.empty()) {
      for (std::size_t a = 0; a < anchors.size(); ++a) {
        if (anchors[a].Label == m->Anchor) {
          g = a;
          break;
        }
      }
    } else if (r.Latitude != 0 || r.Longitude != 0) {
      g = nearestAnchorIndex(r.Latitude, r.Longitude);
    }
    group[i] = g;
    ++counts[g];
  }

  std::vector<Cluster> out;
  std::vector<std::size_t> slot(anchors.size() + 1, 0);
  for (std::size_t g = 0; g <= anchors.size(); ++g) {
    if (counts[g] == 0) continue;
    slot[g] = out.size();
    Cluster c;
    if (g == unknown) {
      c.Label = "Unknown";
    } else {
      c.Label = std::string(anchors[g].Label);
      c.Lat = anchors[g].Lat;
      c.Lon = anchors[g].Lon;
    }
    c.Members.reserve(counts[g]);
    out.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < regions.size(); ++i) out[slot[group[i]]].Members.push_back(regions[i]);
  return out;
}

}  // namespace tarnwig::geo

