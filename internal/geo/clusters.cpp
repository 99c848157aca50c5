/*
 * Computes great-circle distances and assigns regions to anchor areas. ClusterByAnchors first
 * tries the region table through AnchorIndexForKey. For regions with coordinates it then uses
 * nearestAnchorIndex, which shortlists anchors by chord length on precomputed unit vectors and
 * settles the choice by haversine distance. Anything left over goes to an extra Unknown group. The
 * anchor unit vectors are built once, on first use, and never freed.
 */
#include "internal/geo/clusters.hpp"

#include <algorithm>
#include <array>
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

}  // namespace

// Haversine formula: h = sin²(Δφ/2) + cos φ1·cos φ2·sin²(Δλ/2). Rounding can push sqrt(h) just
// over 1 for antipodal points, so it is clamped before asin to avoid NaN.
double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kRad, p2 = lat2 * kRad;
  const double h = squaredSinHalf(p2 - p1) + std::cos(p1) * std::cos(p2) * squaredSinHalf((lon2 - lon1) * kRad);
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}

namespace {

struct Unit {
  double x, y, z;
};

Unit unitVector(double lat, double lon) {
  const double p = lat * kRad, l = lon * kRad;
  return {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
}

double chordSquared(const Unit& a, const Unit& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

const std::vector<Unit>& anchorUnits() {
  // Built on the first call through a function-local static, whose initialization the language
  // makes thread-safe. Positions match Anchors() one for one.
  static const std::vector<Unit>* units = [] {
    auto* out = new std::vector<Unit>;
    for (const auto& a : Anchors()) out->push_back(unitVector(a.Lat, a.Lon));
    return out;
  }();
  return *units;
}

std::size_t nearestAnchorIndex(double lat, double lon) {
  // The straight-line chord orders points like the great-circle distance, at a fraction of
  // the trigonometry. It only shortlists: the haversine distance of every anchor within
  // rounding of the closest chord decides, in table order, so the result is exactly that
  // of comparing haversine distances over all anchors.
  const auto anchors = Anchors();
  const auto& units = anchorUnits();
  const Unit u = unitVector(lat, lon);
  // Sized 16 so it holds one chord per anchor; it must grow if the anchor list ever exceeds 16
  // entries.
  std::array<double, 16> chord{};
  double minChord = chordSquared(u, units[0]);
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    chord[i] = chordSquared(u, units[i]);
    minChord = std::min(minChord, chord[i]);
  }
  // The relative term absorbs rounding in the chord values. The absolute 1e-12 keeps a nonempty
  // shortlist when minChord is 0, that is, when the point sits exactly on an anchor.
  const double limit = minChord * (1 + 1e-9) + 1e-12;
  std::size_t best = anchors.size();
  double bestD = 0;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (chord[i] > limit) continue;
    const double d = haversineKm(lat, lon, anchors[i].Lat, anchors[i].Lon);
    // best starts at anchors.size() as a not-yet-set marker. The anchor with the minimum chord
    // always passes the limit, so the marker is always replaced. Strict < keeps the earlier anchor
    // on an exact haversine tie.
    if (best == anchors.size() || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

}  // namespace

std::string_view findNearestAnchor(double lat, double lon) { return Anchors()[nearestAnchorIndex(lat, lon)].Label; }

std::vector<Cluster> ClusterByAnchors(std::span<const models::Region> regions) {
  const auto anchors = Anchors();
  // Group index anchors.size(), one past the last anchor (15 here), stands for Unknown, so counts
  // and slot have one extra cell.
  const std::size_t unknown = anchors.size();
  std::vector<std::size_t> group(regions.size());
  std::vector<std::size_t> counts(anchors.size() + 1, 0);

  std::string key;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& r = regions[i];
    key.assign(r.Cloud).append(":").append(r.ID);
    std::size_t g = unknown;
    if (const int a = AnchorIndexForKey(key); a >= 0) {
      g = static_cast<std::size_t>(a);
    } else if (r.Latitude != 0 || r.Longitude != 0) {
      g = nearestAnchorIndex(r.Latitude, r.Longitude);
    }
    group[i] = g;
    ++counts[g];
  }

  std::vector<Cluster> out;
  // slot maps a group to its position in out. For example, if groups 0, 6 and 15 have members,
  // they get slots 0, 1 and 2. The final loop then appends members in input order.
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
