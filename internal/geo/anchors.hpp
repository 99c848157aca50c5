// The 15 anchor places that name the market's areas and the table that assigns known
// provider regions to them. Fixed data built once; read from any thread without locks.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/models/models.hpp"

namespace tarnwig::geo {

struct Anchor {
  std::string_view Label;
  double Lat = 0;
  double Lon = 0;
};

struct RegionMapping {
  models::Cloud Cloud;
  std::string Region;  // as the provider writes it
  std::string Anchor;  // label of one of the anchors
  double Lat = 0;      // the anchor's coordinates: nothing reads a row's own place
  double Lon = 0;
};

// The anchors in output order.
std::span<const Anchor> Anchors();

// The table row for "<cloud>:<region>" (exact text), or null.
const RegionMapping* LookupRegion(std::string_view cloud, std::string_view region);

// For a key "<cloud>:<region>" already joined: the position in Anchors() of the row's
// anchor, or -1 when the table has no row (lets a caller reuse one key buffer).
int AnchorIndexForKey(std::string_view key);

// The row's anchor label, or empty text when the table has no row.
std::string GetAnchorForRegion(std::string_view cloud, std::string_view region);

// Every row of the table, in no particular order.
std::span<const RegionMapping> RegionMappings();

}  // namespace tarnwig::geo
