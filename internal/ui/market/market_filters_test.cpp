/*
 * Tests the market table's pure rules: table-driven cases for the CHIPS and RAM range parsers, a
 * grid of filters against five fixed offers, sort orders and tie-breaks through a helper that
 * sorts the way the market does, and the exact cell, column, title and timestamp texts. The offer
 * helper fills only the fields these rules read, and each test builds its own data. The stamp test
 * sets TZ to UTC for the whole process.
 */
#include "internal/ui/market/market_filters.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include <gtest/gtest.h>

namespace tarnwig::ui {
namespace {

using models::Offer;

// One parse case: the text, then the expected lower and upper bounds, empty for none.
struct IntCase {
  const char* text;
  std::optional<std::int64_t> lo, hi;
};

TEST(MarketRange, IntTable) {
  // Notable rows: "4 +" fails because the text before '+' is not trimmed; "1-2-3" splits at the
  // first dash and loses its upper bound; "+-4" has an empty lower side and an upper bound of 4;
  // twenty nines overflow and give nothing.
  const IntCase cases[] = {
      {"", {}, {}},    {"   ", {}, {}},  {"4", 4, {}},
      {"4+", 4, {}},   {"4 +", {}, {}},  {"2-8", 2, 8},
      {"2 - 8", 2, 8}, {"2-", 2, {}},    {"-8", {}, 8},
      {"x-8", {}, 8},  {"2-x", 2, {}},   {"1-2-3", 1, {}},
      {"abc", {}, {}}, {" 4 ", 4, {}},   {"4x", {}, {}},
      {"+4", 4, {}},   {"+-4", {}, 4},   {"99999999999999999999", {}, {}},
      {"1.5", {}, {}}, {"0x10", {}, {}},
  };
  for (const auto& c : cases) {
    auto r = parseIntRange(c.text);
    // The quoted text goes into each failure message so that the failing row can be found.
    EXPECT_EQ(r.lo, c.lo) << '"' << c.text << '"';
    EXPECT_EQ(r.hi, c.hi) << '"' << c.text << '"';
  }
}

struct FloatCase {
  const char* text;
  std::optional<double> lo, hi;
};

TEST(MarketRange, FloatTable) {
  // "nan-4" and "-1.5" split at the dash, so only the right side counts; "1e1+" is a lower bound
  // of 10; "inf", "1e999", "2,5" and "4GB" give no bound.
  const FloatCase cases[] = {
      {"0.5-2", 0.5, 2.0}, {"2.5", 2.5, {}},  {"1e1+", 10.0, {}}, {".5-", 0.5, {}}, {"inf", {}, {}},
      {"nan-4", {}, 4.0},  {"1e999", {}, {}}, {"2,5", {}, {}},    {"4GB", {}, {}},  {"-1.5", {}, 1.5},
  };
  for (const auto& c : cases) {
    auto r = parseFloatRange(c.text);
    EXPECT_EQ(r.lo, c.lo) << '"' << c.text << '"';
    EXPECT_EQ(r.hi, c.hi) << '"' << c.text << '"';
  }
}

// Builds an offer with only the fields the filters and sorts read; the region gets the same cloud
// as the offer.
Offer offer(std::string cloud, std::string region, std::string sku, std::int64_t vcpu, double ram, double price,
            std::string perf = "shared", std::string arch = "x86") {
  Offer o;
  o.Cloud = cloud;
  o.Region.Cloud = cloud;
  o.Region.ID = region;
  o.ProviderSKU = sku;
  o.VCPU = vcpu;
  o.RAMGb = ram;
  o.PricePerHour = price;
  o.Perf = perf;
  o.Arch = arch;
  return o;
}

TEST(MarketFilter, EachFilter) {
  const Offer aws = offer("aws", "us-east-1", "t3.micro", 2, 1, 0.01);
  const Offer hz = offer("hetzner", "fsn1", "CX22", 2, 4, 0.006, "shared", "x86");
  const Offer arm = offer("hetzner", "fsn1", "CAX11", 2, 4, 0.005, "shared", "arm");
  const Offer big = offer("gcp", "asia-northeast1", "n2-standard-8", 8, 32, 0.4, "dedicated");
  const Offer meta = offer("azure", "global", "Standard_B1s", 1, 0.5, 0.01);
  struct Case {
    const char* name;
    MarketFilters f;
    std::vector<bool> want;  // aws, hz, arm, big, meta
  };
  // Each row lists the expected result for the five offers in order. "geo case matters" fails
  // every offer, since the geo choice keeps its case and no label is "tokyo". "chips lower" reads
  // "4" as four or more, so only the 8-vCPU offer passes. "ram inclusive" keeps both ends, 0.5 and
  // 1.
  const Case cases[] = {
      {"all", makeFilters("All", "All", "All", "All", "", "", ""), {1, 1, 1, 1, 1}},
      {"geo exact", makeFilters("Tokyo", "", "", "", "", "", ""), {0, 0, 0, 1, 0}},
      {"geo case matters", makeFilters("tokyo", "", "", "", "", "", ""), {0, 0, 0, 0, 0}},
      {"geo all any case", makeFilters("ALL", "", "", "", "", "", ""), {1, 1, 1, 1, 1}},
      {"cloud", makeFilters("", "Hetzner", "", "", "", "", ""), {0, 1, 1, 0, 0}},
      {"perf", makeFilters("", "", "dedicated", "", "", "", ""), {0, 0, 0, 1, 0}},
      {"arch", makeFilters("", "", "", "arm", "", "", ""), {0, 0, 1, 0, 0}},
      {"chips range", makeFilters("", "", "", "", "", "2-4", ""), {1, 1, 1, 0, 0}},
      {"chips lower", makeFilters("", "", "", "", "", "4", ""), {0, 0, 0, 1, 0}},
      {"ram inclusive", makeFilters("", "", "", "", "", "", "0.5-1"), {1, 0, 0, 0, 1}},
      {"find label", makeFilters("", "", "", "", "  VIRGINIA ", "", ""), {1, 0, 0, 0, 0}},
      {"find sku part", makeFilters("", "", "", "", "t3.", "", ""), {1, 0, 0, 0, 0}},
      {"find cloud", makeFilters("", "", "", "", "hetzner", "", ""), {0, 1, 1, 0, 0}},
      {"find across fields", makeFilters("", "", "", "", "cx22 amsterdam fsn1", "", ""), {0, 1, 0, 0, 0}},
  };
  // The labels stand for cluster names; the last offer has none, so its search key holds only SKU,
  // region and cloud.
  const std::pair<const Offer*, OfferKeys> all[] = {
      {&aws, makeOfferKeys(aws, "Virginia")},  {&hz, makeOfferKeys(hz, "Amsterdam")},
      {&arm, makeOfferKeys(arm, "Amsterdam")}, {&big, makeOfferKeys(big, "Tokyo")},
      {&meta, makeOfferKeys(meta, "")},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(all); ++i)
      EXPECT_EQ(passesFilters(c.f, *all[i].first, all[i].second), c.want[i]) << c.name << " offer " << i;
  }
}

// Sorts like the market: a stable sort, the comparison swapped when descending.
std::vector<std::string> sorted(std::vector<Offer> offers, const std::vector<std::string>& labels, MarketSort key,
                                bool desc) {
  // Indexes are sorted so that the keys vector, built in the offers' order, stays aligned with
  // them.
  std::vector<OfferKeys> keys;
  for (std::size_t i = 0; i < offers.size(); ++i) keys.push_back(makeOfferKeys(offers[i], labels[i]));
  std::vector<std::size_t> idx(offers.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    // Descending swaps the arguments instead of negating the result, so equal offers still compare
    // false both ways and keep their input order.
    return desc ? offerLess(key, offers[b], keys[b], offers[a], keys[a])
                : offerLess(key, offers[a], keys[a], offers[b], keys[b]);
  });
  std::vector<std::string> out;
  for (auto i : idx) out.push_back(offers[i].ProviderSKU);
  return out;
}

TEST(MarketSort, UnpricedComeLastAscendingAndFirstDescending) {
  std::vector<Offer> o = {offer("aws", "r", "a", 1, 1, 0.02), offer("aws", "r", "free", 1, 1, 0),
                          offer("aws", "r", "c", 1, 1, 0.01)};
  std::vector<std::string> labels(3, "L");
  // 0.01 comes before 0.02, and the offer at 0 counts as unpriced and goes last; descending turns
  // the whole order round.
  EXPECT_EQ(sorted(o, labels, SortPRICE, false), (std::vector<std::string>{"c", "a", "free"}));
  EXPECT_EQ(sorted(o, labels, SortPRICE, true), (std::vector<std::string>{"free", "a", "c"}));
}

TEST(MarketSort, KeysAndTieBreaks) {
  // Equal keys fall to label, then SKU within a cloud, else cloud.
  std::vector<Offer> o = {
      offer("gcp", "r1", "z1", 4, 8, 0.1),    // label Tokyo
      offer("aws", "r2", "y1", 4, 8, 0.1),    // label Amsterdam
      offer("gcp", "r3", "b2", 4, 8, 0.1),    // label Amsterdam
      offer("azure", "r4", "a9", 4, 8, 0.1),  // label Amsterdam
      offer("aws", "r5", "x1", 2, 16, 0.3),   // label Zurich
      offer("aws", "r6", "w1", 4, 4, 0.2),    // label Zurich
  };
  std::vector<std::string> labels = {"Tokyo", "Amsterdam", "Amsterdam", "Amsterdam", "Zurich", "Zurich"};
  // Trace for CHIP ascending: x1 has 2 vCPUs; among the 4-vCPU offers, w1 has the least RAM; y1,
  // a9 and b2 share the label Amsterdam and differ in cloud, aws before azure before gcp; z1's
  // label Tokyo sorts last.
  EXPECT_EQ(sorted(o, labels, SortCHIP, false), (std::vector<std::string>{"x1", "w1", "y1", "a9", "b2", "z1"}));
  EXPECT_EQ(sorted(o, labels, SortCHIP, true), (std::vector<std::string>{"z1", "b2", "a9", "y1", "w1", "x1"}));
  EXPECT_EQ(sorted(o, labels, SortRAM, false), (std::vector<std::string>{"w1", "y1", "a9", "b2", "z1", "x1"}));
  // By cloud, the two Zurich offers of aws fall through to the SKU, w1 before x1.
  EXPECT_EQ(sorted(o, labels, SortCLOUD, false), (std::vector<std::string>{"y1", "w1", "x1", "a9", "b2", "z1"}));
  EXPECT_EQ(sorted(o, labels, SortSKU, false), (std::vector<std::string>{"a9", "b2", "w1", "x1", "y1", "z1"}));
}

TEST(MarketSort, EqualOffersKeepTheirOrderAscending) {
  std::vector<Offer> o;
  for (int i = 0; i < 50; ++i) {
    o.push_back(offer("aws", "r", "same", 2, 4, 0.1));
    o.back().DiskGb = i;  // invisible to every key
  }
  std::vector<OfferKeys> keys;
  for (auto& x : o) keys.push_back(makeOfferKeys(x, "L"));
  std::vector<std::size_t> idx(o.size());
  std::iota(idx.begin(), idx.end(), 0);
  // Every offer ties on every part of the comparison, so a stable sort must leave the indexes 0 to
  // 49 in place.
  std::stable_sort(idx.begin(), idx.end(),
                   [&](std::size_t a, std::size_t b) { return offerLess(SortPERF, o[a], keys[a], o[b], keys[b]); });
  EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end()));
}

TEST(MarketCells, PriceTextAndRole) {
  struct Case {
    double p;
    const char* text;
    CellRole role;
  } cases[] = {
      {0.0004, "$0.000", CellRole::Success},
      {1.0, "$1.000", CellRole::Success},
      {1.0001, "$1.000", CellRole::Warning},
      {5.0, "$5.000", CellRole::Warning},
      {5.5, "$5.500", CellRole::Error},
      {0, "--", CellRole::Hint},
      {-1, "--", CellRole::Hint},
  };
  // 0.0004 shows as "$0.000" yet counts as Success, since the role uses the price itself; 0 and -1
  // both show "--".
  for (const auto& c : cases) {
    EXPECT_EQ(formatPrice(c.p), c.text) << c.p;
    EXPECT_EQ(priceRole(c.p), c.role) << c.p;
  }
  EXPECT_EQ(spotRole(0.2), CellRole::Info);
  EXPECT_EQ(spotRole(0), CellRole::Hint);
}

TEST(MarketCells, Texts) {
  EXPECT_EQ(geoCellText("Tokyo", "ap-northeast-1"), "Tokyo (ap-northeast-1)");
  EXPECT_EQ(geoCellText("", "global"), "global");
  // 4 vCPUs with the helper's default x86 architecture.
  EXPECT_EQ(chipCellText(offer("aws", "r", "s", 4, 1, 0)), "4v x86");
  EXPECT_EQ(ramCellText(0.5), "0.5");
  EXPECT_EQ(ramCellText(16), "16.0");
}

TEST(MarketCells, ColumnsAndSpot) {
  auto headers = [](bool spot) {
    std::vector<std::string> h;
    for (auto& c : marketColumns(spot)) h.emplace_back(c.header);
    return h;
  };
  EXPECT_EQ(headers(false), (std::vector<std::string>{"GEO", "CLOUD", "SKU", "CHIP", "RAM", "$/HR", "PERF"}));
  EXPECT_EQ(headers(true), (std::vector<std::string>{"GEO", "CLOUD", "SKU", "CHIP", "RAM", "$/HR", "SPOT", "PERF"}));
  // PERF stays last and keeps its sort key when SPOT is added.
  EXPECT_EQ(marketColumns(true).back().sortKey, SortPERF);
}

TEST(MarketText, TitleAndStamps) {
  EXPECT_EQ(marketTitle(SortPRICE, false),
            " [::b]MARKET[::-]  [gray](Tab focus | / search | l table | s sort | S reverse | Esc back | "
            "sort=PRICE↑)[-] ");
  // Only the sort note is checked here; the rest of the title matches the line above.
  EXPECT_NE(marketTitle(SortSKU, true).find("sort=SKU↓)"), std::string::npos);

  // The stamps use local time, so the zone is pinned to UTC to keep the texts fixed; t2 covers
  // midnight, 12 AM in the long form and 00 in the short.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-05 16:07:00 UTC and 2026-11-25 00:09 UTC.
  auto t1 = std::chrono::system_clock::from_time_t(1772726820);
  auto t2 = std::chrono::system_clock::from_time_t(1795565340);
  EXPECT_EQ(formatShortStamp(t1), "Mar 5 16:07");
  EXPECT_EQ(formatLongStamp(t1), "Mar 5, 2026 4:07 PM");
  EXPECT_EQ(formatLongStamp(t2), "Nov 25, 2026 12:09 AM");
  EXPECT_EQ(formatShortStamp(t2), "Nov 25 00:09");
}

}  // namespace
}  // namespace tarnwig::ui
