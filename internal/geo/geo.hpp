// Region geolocation: where a provider region lies (city and coordinates), from the
// answer cache, the built-in overrides, then a heuristic. Safe from any thread.
#pragma once

#include <string>

#include "internal/platform/error.hpp"

namespace tarnwig::db {
class DB;
}

namespace tarnwig::geo {

struct Place {
  std::string City;
  double Latitude = 0;
  double Longitude = 0;
};

// Never fails; db may be null (no cache). hint is the region's display name, else the code.
Place GetOrGuess(db::DB* db, const std::string& cloud, const std::string& region, const std::string& hint);

// Seeds the built-in verified places into the answer cache once per document version
// (every start when force is true).
[[nodiscard]] Status ApplyOverrides(db::DB* db, bool force);

// The force switch for ApplyOverrides: TARNWIG_GEO_FORCE_SEED is exactly "1".
bool ForceSeedRequested();

}  // namespace tarnwig::geo
