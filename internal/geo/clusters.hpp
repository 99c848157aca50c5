// Groups regions into the market's geographic areas: the region-to-anchor table first,
// else the nearest anchor by great-circle distance, else "Unknown". Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/models.hpp"

namespace tarnwig::geo {

struct Cluster {
  std::string Label;  // anchor label, or "Unknown"
  double Lat = 0;
  double Lon = 0;
  std::vector<models::Region> Members;  // in input order
};

// One cluster per anchor that got regions, in anchor order, then "Unknown" when needed.
std::vector<Cluster> ClusterByAnchors(std::span<const models::Region> regions);

// The label of the anchor closest to the point; the earlier anchor wins a tie.
std::string_view findNearestAnchor(double lat, double lon);

// Great-circle distance in kilometres on a sphere of radius 6371 km.
double haversineKm(double lat1, double lon1, double lat2, double lon2);

}  // namespace tarnwig::geo
