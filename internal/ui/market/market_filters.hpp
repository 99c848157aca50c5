// The market table's pure rules: the CHIPS and RAM range parser, the filter test, the sort
// order, the cell texts and colour roles, and the title and status-line texts. Values in,
// values out; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/models.hpp"

namespace tarnwig::ui {

// Sort keys in the order the "s" key walks them.
enum MarketSort : int { SortCHIP = 0, SortRAM = 1, SortPRICE = 2, SortPERF = 3, SortCLOUD = 4, SortSKU = 5 };
inline constexpr int kMarketSortCount = 6;

// "CHIP", "RAM", "PRICE", "PERF", "CLOUD" or "SKU".
std::string_view sortName(MarketSort key);

template <class T>
struct Range {
  std::optional<T> lo, hi;  // inclusive bounds
  bool operator==(const Range&) const = default;
  bool Contains(T v) const { return !(lo && v < *lo) && !(hi && v > *hi); }
};

// "4", "4+", "2-8", "2-", "-8"; unreadable parts give no bound. Numbers are read whole,
// in the C locale, without exceptions; out of range is unreadable.
Range<std::int64_t> parseIntRange(std::string_view text);
Range<double> parseFloatRange(std::string_view text);

// What one offer is matched and sorted by, worked out once per offer list.
struct OfferKeys {
  std::string label;              // cluster label, "" when the region has none
  std::string findKey;            // lower-cased SKU + " " + label + " " + region ID + " " + cloud
  std::string cloud, perf, arch;  // lower-cased
};
OfferKeys makeOfferKeys(const models::Offer& offer, std::string label);

// The filter bar's state, already normalised (see makeFilters).
struct MarketFilters {
  std::string geo;                // exact label; "" or "All" (any case) passes everything
  std::string cloud, perf, arch;  // lower-cased; "" or "all" passes everything
  std::string find;               // trimmed, lower-cased
  Range<std::int64_t> chips;
  Range<double> ram;
};
MarketFilters makeFilters(std::string geo, std::string_view cloud, std::string_view perf, std::string_view arch,
                          std::string_view find, std::string_view chips, std::string_view ram);

bool passesFilters(const MarketFilters& f, const models::Offer& offer, const OfferKeys& keys);

// The ascending comparison: true when a comes before b. Descending uses it with the
// arguments swapped; never negate it.
bool offerLess(MarketSort key, const models::Offer& a, const OfferKeys& ka, const models::Offer& b,
               const OfferKeys& kb);

// Colour roles of the price cells, mapped to the theme by the screen.
enum class CellRole { Primary, Info, Hint, Success, Warning, Error };
CellRole priceRole(double pricePerHour);
CellRole spotRole(double spotPerHour);

// "$0.123", or "--" when not above 0.
std::string formatPrice(double perHour);
// "%s (%s)" with label and region ID; the ID alone without a label.
std::string geoCellText(std::string_view label, std::string_view regionID);
// "4v x86".
std::string chipCellText(const models::Offer& offer);
// "%.1f" in the C locale.
std::string ramCellText(double gb);

// Column headers in order; SPOT only when shown.
struct MarketColumn {
  std::string_view header;
  int sortKey;  // the MarketSort this column carries the arrow for, -1 for none
};
std::vector<MarketColumn> marketColumns(bool showSpot);

// The table title for a sort key and direction.
std::string marketTitle(MarketSort key, bool desc);

// "Mar 5 16:07" and "Mar 5, 2026 4:07 PM" in local time, English month names.
std::string formatShortStamp(models::TimePoint t);
std::string formatLongStamp(models::TimePoint t);

}  // namespace tarnwig::ui
