/*
 * Holds the market table's pure rules: range texts typed into CHIPS and RAM become optional
 * bounds, each offer's precomputed OfferKeys are matched against normalised MarketFilters, and
 * offerLess orders offers by one key followed by a fixed tie-break chain. makeOfferKeys and
 * makeFilters lower-case in advance, so passesFilters only compares strings. The other functions
 * turn prices, sizes and times into cell texts, colour roles and titles. No state is shared, so
 * calls may come in any order.
 */
#include "internal/ui/market/market_filters.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "internal/platform/strings.hpp"

namespace tarnwig::ui {

namespace {

// The whole text as a base-10 integer with an optional sign.
std::optional<std::int64_t> readInt(std::string_view s) {
  // std::from_chars takes a leading '-' but never '+', so one '+' is dropped by hand; "+-4" is
  // refused rather than read as -4.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  // An empty text, or a second '+' as in "++4", has no number.
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // The whole text must be used: "4x" stops at 'x', "0x10" stops at 'x' after the 0, and an
  // overflow such as twenty nines gives result_out_of_range; each yields no value.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole text as a finite decimal (sign, digits, point, exponent); no hex, inf or nan.
std::optional<double> readFloat(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  if (s.empty() || s.front() == '+') return std::nullopt;
  // The first character after any sign must be a digit or a point, which keeps out "inf", "nan"
  // and other words that from_chars accepts in general format.
  std::string_view digits = (s.front() == '-') ? s.substr(1) : s;
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
    return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // An overflow like "1e999" already fails with an error code; isfinite also turns away any
  // infinite result.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

template <class T, class Read>
Range<T> parseRange(std::string_view text, Read read) {
  Range<T> r;
  std::string_view s = platform::Trim(text);
  if (s.empty()) return r;
  // The trailing '+' is tested before any dash, so "4+" is a lower bound only; the part before it
  // is not trimmed again, so "4 +" reads "4 " and gets no bound.
  if (s.back() == '+') {
    r.lo = read(s.substr(0, s.size() - 1));
    return r;
  }
  // Only the first dash splits: "1-2-3" gives lo 1, and the unreadable "2-3" gives no upper bound.
  // A leading dash leaves the left side empty, so "-8" is an upper bound of 8, not a negative
  // number.
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view left = platform::Trim(s.substr(0, dash));
    std::string_view right = platform::Trim(s.substr(dash + 1));
    if (!left.empty()) r.lo = read(left);
    if (!right.empty()) r.hi = read(right);
    return r;
  }
  // With no dash and no plus, the number is a lower bound, so "4" means four or more.
  r.lo = read(s);
  return r;
}

// NaN maps to 0 so that comparisons stay consistent, since NaN is unequal to everything, itself
// included; in the price order, 0 counts as unpriced.
double priceKey(double v) { return std::isnan(v) ? 0 : v; }

// The tie-breaks shared by every key: label, then SKU within one cloud, else cloud.
bool tieLess(const models::Offer& a, const OfferKeys& ka, const models::Offer& b, const OfferKeys& kb) {
  if (ka.label != kb.label) return ka.label < kb.label;
  // The SKU decides only between offers of one cloud; across clouds, the cloud name decides even
  // when the SKUs differ.
  if (a.Cloud == b.Cloud) return a.ProviderSKU < b.ProviderSKU;
  return a.Cloud < b.Cloud;
}

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm localParts(models::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills this caller-owned tm, so concurrent callers never share a result buffer.
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string_view sortName(MarketSort key) {
  static constexpr std::array<std::string_view, kMarketSortCount> names = {"CHIP", "RAM",   "PRICE",
                                                                           "PERF", "CLOUD", "SKU"};
  int k = static_cast<int>(key);
  // A key outside 0 to 5 is named as the price order.
  return (k >= 0 && k < kMarketSortCount) ? names[static_cast<std::size_t>(k)] : std::string_view("PRICE");
}

Range<std::int64_t> parseIntRange(std::string_view text) { return parseRange<std::int64_t>(text, readInt); }
Range<double> parseFloatRange(std::string_view text) { return parseRange<double>(text, readFloat); }

OfferKeys makeOfferKeys(const models::Offer& offer, std::string label) {
  OfferKeys k;
  // Reserves room for the four parts and their three separating spaces.
  k.findKey.reserve(offer.ProviderSKU.size() + label.size() + offer.Region.ID.size() + offer.Cloud.size() + 3);
  // The order SKU, label, region, cloud matters: the find text is one substring, so "cx22
  // amsterdam fsn1" matches across three fields, while the same words in another order do not.
  k.findKey = platform::Lower(offer.ProviderSKU);
  k.findKey += ' ';
  k.findKey += platform::Lower(label);
  k.findKey += ' ';
  k.findKey += platform::Lower(offer.Region.ID);
  k.findKey += ' ';
  k.findKey += platform::Lower(offer.Cloud);
  k.label = std::move(label);
  k.cloud = platform::Lower(offer.Cloud);
  k.perf = platform::Lower(offer.Perf);
  k.arch = platform::Lower(offer.Arch);
  return k;
}

MarketFilters makeFilters(std::string geo, std::string_view cloud, std::string_view perf, std::string_view arch,
                          std::string_view find, std::string_view chips, std::string_view ram) {
  MarketFilters f;
  f.geo = std::move(geo);
  // Only geo keeps its case, because it is compared exactly with the cluster label; the other
  // choices are lower-cased to match the lower-cased keys.
  if (platform::Lower(f.geo) == "all") f.geo.clear();
  f.cloud = platform::Lower(cloud);
  f.perf = platform::Lower(perf);
  f.arch = platform::Lower(arch);
  f.find = platform::Lower(platform::Trim(find));
  f.chips = parseIntRange(chips);
  f.ram = parseFloatRange(ram);
  return f;
}

bool passesFilters(const MarketFilters& f, const models::Offer& offer, const OfferKeys& keys) {
  auto choice = [](const std::string& want, const std::string& have) {
    // An empty choice or "all" passes; makeFilters has already lower-cased the choices.
    return want.empty() || want == "all" || want == have;
  };
  if (!f.geo.empty() && keys.label != f.geo) return false;
  if (!choice(f.cloud, keys.cloud) || !choice(f.perf, keys.perf) || !choice(f.arch, keys.arch)) return false;
  // Both bounds are inclusive: "2-4" keeps 2, 3 and 4 vCPUs.
  if (!f.chips.Contains(offer.VCPU)) return false;
  if (!f.ram.Contains(offer.RAMGb)) return false;
  // A plain substring test, so "t3." matches the SKU "t3.micro".
  if (!f.find.empty() && keys.findKey.find(f.find) == std::string::npos) return false;
  return true;
}

bool offerLess(MarketSort key, const models::Offer& a, const OfferKeys& ka, const models::Offer& b,
               const OfferKeys& kb) {
  switch (key) {
    case SortCHIP:
      if (a.VCPU != b.VCPU) return a.VCPU < b.VCPU;
      if (priceKey(a.RAMGb) != priceKey(b.RAMGb)) return priceKey(a.RAMGb) < priceKey(b.RAMGb);
      break;
    case SortRAM:
      if (priceKey(a.RAMGb) != priceKey(b.RAMGb)) return priceKey(a.RAMGb) < priceKey(b.RAMGb);
      if (a.VCPU != b.VCPU) return a.VCPU < b.VCPU;
      break;
    case SortPRICE: {
      double pa = priceKey(a.PricePerHour), pb = priceKey(b.PricePerHour);
      // A zero price means unpriced, and a priced offer comes before an unpriced one, so ascending
      // puts 0 last. With 0.02 against 0, pa is non-zero and pb is 0, giving true; when the
      // arguments are swapped for descending, the unpriced offer leads.
      if (pa != pb) return pa != 0 && (pb == 0 || pa < pb);
      break;
    }
    case SortPERF:
      // Perf compares as stored, not lower-cased as in the filter keys.
      if (a.Perf != b.Perf) return a.Perf < b.Perf;
      break;
    case SortCLOUD:
      if (a.Cloud != b.Cloud) return a.Cloud < b.Cloud;
      break;
    case SortSKU:
      if (a.ProviderSKU != b.ProviderSKU) return a.ProviderSKU < b.ProviderSKU;
      break;
  }
  return tieLess(a, ka, b, kb);
}

CellRole priceRole(double p) {
  // Unknown amounts are handled first, so NaN never reaches the bands: above 5 is Error, above 1
  // Warning, above 0 Success. 1.0 itself is Success and 1.0001 is Warning.
  if (!models::KnownQuantity(p)) return CellRole::Hint;
  if (p > 5.0) return CellRole::Error;
  if (p > 1.0) return CellRole::Warning;
  if (p > 0) return CellRole::Success;
  return CellRole::Hint;
}

CellRole spotRole(double p) { return p > 0 && models::KnownQuantity(p) ? CellRole::Info : CellRole::Hint; }

std::string formatPrice(double perHour) {
  // The negated comparison also catches NaN, which is not greater than 0.
  if (!(perHour > 0) || !models::KnownQuantity(perHour)) return "--";
  return fmt::format("${:.3f}", perHour);
}

std::string geoCellText(std::string_view label, std::string_view regionID) {
  if (label.empty()) return std::string(regionID);
  return fmt::format("{} ({})", label, regionID);
}

std::string chipCellText(const models::Offer& offer) {
  // An unknown vCPU count shows "--v" before the architecture.
  if (!models::KnownQuantity(offer.VCPU)) return fmt::format("--v {}", offer.Arch);
  return fmt::format("{}v {}", offer.VCPU, offer.Arch);
}

std::string ramCellText(double gb) {
  if (!models::KnownQuantity(gb)) return "--";
  return fmt::format("{:.1f}", gb);
}

std::vector<MarketColumn> marketColumns(bool showSpot) {
  std::vector<MarketColumn> cols = {{"GEO", -1},        {"CLOUD", SortCLOUD}, {"SKU", SortSKU},
                                    {"CHIP", SortCHIP}, {"RAM", SortRAM},     {"$/HR", SortPRICE}};
  // SPOT goes just before PERF, so PERF is the last column either way.
  if (showSpot) cols.push_back({"SPOT", -1});
  cols.push_back({"PERF", SortPERF});
  return cols;
}

std::string marketTitle(MarketSort key, bool desc) {
  return fmt::format(
      " [::b]MARKET[::-]  [gray](Tab focus | / search | l table | s sort | S reverse | Esc back | sort={}{})[-] ",
      sortName(key), desc ? "↓" : "↑");
}

std::string formatShortStamp(models::TimePoint t) {
  std::tm tm = localParts(t);
  // tm_mon runs from 0 to 11; the modulo keeps the month index in range.
  return fmt::format("{} {} {:02}:{:02}", kMonths[static_cast<std::size_t>(tm.tm_mon % 12)], tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

std::string formatLongStamp(models::TimePoint t) {
  std::tm tm = localParts(t);
  // Midnight and noon give 0 and become 12: hour 16 shows as 4 PM, and hour 0 as 12 AM.
  int hour12 = tm.tm_hour % 12;
  if (hour12 == 0) hour12 = 12;
  return fmt::format("{} {}, {} {}:{:02} {}", kMonths[static_cast<std::size_t>(tm.tm_mon % 12)], tm.tm_mday,
                     tm.tm_year + 1900, hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace tarnwig::ui
