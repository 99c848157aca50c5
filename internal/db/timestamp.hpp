// Reading api_cache.updated_at: SQLite's "YYYY-MM-DD HH:MM:SS" in UTC, else RFC 3339.
#pragma once

#include <string_view>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::db {

// The error (when both forms fail) is the RFC 3339 one.
[[nodiscard]] Result<models::TimePoint> ParseCacheTime(std::string_view text);

}  // namespace tarnwig::db
