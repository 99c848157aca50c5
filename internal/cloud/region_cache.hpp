// The regions of one cloud, as the wizard, the market and the prefetch ask for them: kept
// in memory for the process and, given an answer-cache key, in the answer cache for 24 h.
// One lookup at a time (the others wait for its answer); a failed lookup is not kept.
// Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

class RegionCache {
 public:
  using Live = std::function<Result<std::vector<models::Region>>()>;

  // dbKey empty: memory only.
  explicit RegionCache(std::string dbKey = {}) : dbKey_(std::move(dbKey)) {}

  // Memory, then the answer cache (places filled in where they are missing), then live().
  // db may be null.
  [[nodiscard]] Result<std::vector<models::Region>> Get(db::DB* db, const Live& live);

 private:
  const std::string dbKey_;
  std::mutex lookup_;
  std::shared_mutex mu_;
  std::vector<models::Region> regions_;
};

}  // namespace tarnwig::cloud
