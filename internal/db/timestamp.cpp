#include "internal/db/timestamp.hpp"

#include <string>

namespace tarnwig::db {

using platform::Fail;

[[nodiscard]] Result<models::TimePoint> ParseCacheTime(std::string_view text) {
  // SQLite's own form is RFC 3339 with a blank for the 'T' and no zone: it is UTC.
  if (text.size() == 19 && text[10] == ' ') {
    if (auto t = models::ParseRFC3339(std::string(text) + "Z")) return *t;
  } else if (auto t = models::ParseRFC3339(text)) {
    return *t;
  }
  return Fail("cannot parse \"" + std::string(text) + "\" as an RFC 3339 time");
}

}  // namespace tarnwig::db
