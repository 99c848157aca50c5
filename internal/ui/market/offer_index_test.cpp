/*
 * Checks OfferIndex against a direct reference computation. The first test builds a chunked
 * OfferList of synthetic offers and, for every filter case, sort key and direction, stable-sorts
 * positions with offerLess and keeps the rows that pass passesFilters. Select must return the same
 * pointers in the same order. The second test gives one index a grown list, then a shrunk one,
 * then an empty one, and compares it with a freshly built index.
 */
#include "internal/ui/market/offer_index.hpp"

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwig::ui {
namespace {

using models::Offer;

// Each field cycles with its own period, so many offers tie on any single key; e.g. i=5 gives
// "gcp", "fsn1", "S9" (35%13), VCPU 1+25%6=2, RAM 0.5*(1+15%9)=3.5, price 0.01*(55%6)=0.01,
// "Dedicated" (5%5==0) and "x86".
Offer offer(int i) {
  static const char* clouds[] = {"aws", "gcp", "hetzner", "vultr"};
  static const char* regions[] = {"us-east-1", "fsn1", "asia-northeast1", "nowhere", "europe-west1"};
  Offer o;
  o.Cloud = clouds[i % 4];
  o.Region.Cloud = o.Cloud;
  o.Region.ID = regions[(i / 4) % 5];
  o.ProviderSKU = "S" + std::to_string((i * 7) % 13);
  o.VCPU = 1 + (i * 5) % 6;
  o.RAMGb = 0.5 * (1 + (i * 3) % 9);
  // The price is 0 for every offer with i%4==0 and also whenever (i*11)%6 is 0; e.g. i=6, a
  // "hetzner" offer, costs 0.
  o.PricePerHour = (i % 4) ? 0.01 * ((i * 11) % 6) : 0;
  o.Perf = (i % 5) ? "Shared" : "Dedicated";
  o.Arch = (i % 3) ? "x86" : "ARM";
  return o;
}

// The index against the plain rules: a stable sort with offerLess (its arguments swapped
// when descending), then passesFilters, over a list in chunks of uneven size.
TEST(OfferIndexTest, SelectGivesTheRowsAndOrderOfThePlainRules) {
  OfferList list;
  std::vector<const Offer*> all;
  // The chunk sizes are 140, 1, 140 and 140, so the list has a one-offer chunk, leaves out
  // i=140..149, and builds i=290 twice (the end of the third chunk and the start of the fourth).
  for (int start : {0, 150, 151, 290}) {
    std::vector<Offer> chunk;
    for (int i = start; i < start + (start == 150 ? 1 : 140); ++i) chunk.push_back(offer(i));
    list.Append(std::make_shared<const std::vector<Offer>>(std::move(chunk)));
  }
  // Select returns pointers, so rows are compared by address; the two copies of i=290 stay
  // distinct and must keep list order.
  for (const auto& c : list.chunks)
    for (const auto& o : *c) all.push_back(&o);
  OfferIndex index;
  index.SetOffers(list);
  std::vector<OfferKeys> keys;
  // The keys use the index's own region labels, so the reference filters and sorts on the same
  // labels that Select sees.
  for (const Offer* o : all) keys.push_back(makeOfferKeys(*o, index.LabelOf(o->Region)));
  auto expected = [&](MarketSort key, bool desc, const MarketFilters& f) {
    std::vector<std::size_t> idx(all.size());
    std::iota(idx.begin(), idx.end(), 0);
    // Sorting positions stably keeps ties in list order; descending order swaps the arguments
    // instead of reversing the result, so ties stay in list order in both directions.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      return desc ? offerLess(key, *all[b], keys[b], *all[a], keys[a])
                  : offerLess(key, *all[a], keys[a], *all[b], keys[b]);
    });
    std::vector<const Offer*> out;
    for (std::size_t i : idx)
      if (passesFilters(f, *all[i], keys[i])) out.push_back(all[i]);
    return out;
  };
  // This is whichever label the index lists first, so the geo case filters on a label the list is
  // known to contain.
  const std::string someLabel = index.GeoLabels().at(0);
  struct Case {
    const char* what;
    MarketFilters f;
  };
  const Case cases[] = {
      {"none", makeFilters("All", "All", "All", "All", "", "", "")},
      {"find", makeFilters("All", "All", "All", "All", "S1", "", "")},
      {"find across fields", makeFilters("All", "All", "All", "All", "fsn1 hetz", "", "")},
      {"find past an offer's end", makeFilters("All", "All", "All", "All", "aws s", "", "")},
      {"cloud", makeFilters("All", "GCP", "All", "All", "", "", "")},
      {"perf and arch", makeFilters("All", "All", "Dedicated", "ARM", "", "", "")},
      {"chips and ram", makeFilters("All", "All", "All", "All", "", "2-4", "1.5+")},
      {"geo", makeFilters(someLabel, "All", "All", "All", "", "", "")},
      {"nothing passes", makeFilters("All", "All", "All", "All", "no such text", "", "")},
  };
  // Every case runs for every sort key in both directions; ASSERT stops at the first mismatch, and
  // the message names the case, the key and the direction.
  for (const auto& c : cases)
    for (int key = 0; key < kMarketSortCount; ++key)
      for (bool desc : {false, true})
        ASSERT_EQ(index.Select(c.f, MarketSort(key), desc), expected(MarketSort(key), desc, c.f))
            << c.what << " " << sortName(MarketSort(key)) << (desc ? " desc" : " asc");
}

// A list that extends the last one keeps the old chunks' index and gives what a fresh
// index of the whole list gives; a list that drops a chunk no longer shows its offers.
TEST(OfferIndexTest, ANewListGivesWhatAFreshIndexGives) {
  auto chunkOf = [](int from, int to) {
    std::vector<Offer> v;
    for (int i = from; i < to; ++i) v.push_back(offer(i));
    return std::make_shared<const std::vector<Offer>>(std::move(v));
  };
  // The lists share the same chunk pointers, so grown starts with first's chunk a, which the index
  // has already seen.
  auto a = chunkOf(0, 60), b = chunkOf(60, 130), c = chunkOf(130, 131);
  OfferList first, grown, shrunk;
  first.Append(a);
  grown.Append(a);
  grown.Append(b);
  grown.Append(c);
  shrunk.Append(c);
  const auto f = makeFilters("All", "All", "All", "All", "", "", "");
  OfferIndex kept;
  kept.SetOffers(first);
  (void)kept.Select(f, SortPRICE, false);  // sorted once before the change
  kept.SetOffers(grown);
  OfferIndex fresh;
  fresh.SetOffers(grown);
  for (int key = 0; key < kMarketSortCount; ++key)
    EXPECT_EQ(kept.Select(f, MarketSort(key), true), fresh.Select(f, MarketSort(key), true))
        << sortName(MarketSort(key));
  EXPECT_EQ(kept.GeoLabels(), fresh.GeoLabels());
  kept.SetOffers(shrunk);
  // Only chunk c remains, so its single offer is the whole result, compared by address.
  EXPECT_EQ(kept.Select(f, SortSKU, false), (std::vector<const Offer*>{&(*c)[0]}));
  kept.SetOffers(OfferList{});
  EXPECT_TRUE(kept.Select(f, SortSKU, false).empty());
  EXPECT_TRUE(kept.GeoLabels().empty());
}

}  // namespace
}  // namespace tarnwig::ui
