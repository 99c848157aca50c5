#include "internal/db/timestamp.hpp"

#include <ctime>
#include <optional>
#include <string>

namespace tarnwig::db {
namespace {

using platform::Fail;

// Reads exactly n decimal digits at pos.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DD?HH:MM:SS" at the start of s with sep between date and time; UTC seconds.
std::optional<std::time_t> dateTime(std::string_view s, char sep) {
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':' || s[16] != ':') return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*mo < 1 || *mo > 12 || *d < 1) return std::nullopt;
  int maxDay = kDays[*mo - 1] + (*mo == 2 && isLeap(*y) ? 1 : 0);
  if (*d > maxDay || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *y - 1900;
  tm.tm_mon = *mo - 1;
  tm.tm_mday = *d;
  tm.tm_hour = *h;
  tm.tm_min = *mi;
  tm.tm_sec = *sec;
  return ::timegm(&tm);
}

std::optional<models::TimePoint> sqliteForm(std::string_view s) {
  if (s.size() != 19) return std::nullopt;
  auto t = dateTime(s, ' ');
  if (!t) return std::nullopt;
  return std::chrono::system_clock::from_time_t(*t);
}

std::optional<models::TimePoint> rfc3339(std::string_view s) {
  auto t = dateTime(s, 'T');
  if (!t) return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    long long scale = 100000000;
    long long ns = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    frac = std::chrono::nanoseconds(ns);
  }
  long offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600L + *om * 60L) * (s[pos] == '+' ? 1 : -1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return std::chrono::system_clock::from_time_t(*t - offset) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(frac);
}

}  // namespace

Result<models::TimePoint> ParseCacheTime(std::string_view text) {
  if (auto t = sqliteForm(text)) return *t;
  if (auto t = rfc3339(text)) return *t;
  return Fail("cannot parse \"" + std::string(text) + "\" as an RFC 3339 time");
}

}  // namespace tarnwig::db
