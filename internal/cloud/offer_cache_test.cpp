/*
 * Tests the offer cache key, OfferRegion without a database, and CachedOffers reading memory, then
 * the answer cache, then the live step, against an in-memory database.
 */
#include "internal/cloud/offer_cache.hpp"

#include <gtest/gtest.h>

namespace tarnwig::cloud {
namespace {

TEST(OfferCacheTest, KeyAndRegionOfACloudsOffers) {
  EXPECT_EQ(OfferCacheKey("hetzner", "fsn1"), "hetzner:offers:fsn1");
  EXPECT_EQ(OfferCacheKey("azure", ""), "azure:offers:");
  models::Region r = OfferRegion(nullptr, "hetzner", "fsn1");
  EXPECT_EQ(r.ID, "fsn1");
  EXPECT_EQ(r.Name, "fsn1");
  EXPECT_EQ(r.Cloud, "hetzner");
}

TEST(OfferCacheTest, StoredOffersAreReadBackAndABadRowAsksTheTool) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value()) << db.error().what();
  std::shared_mutex mu;
  std::map<std::string, std::vector<models::Offer>> memory;
  int live = 0;
  models::Offer o;
  o.Cloud = "vultr";
  o.ProviderSKU = "vc2-1c-1gb";
  auto fetch = [&]() -> Result<std::vector<models::Offer>> {
    ++live;
    return std::vector<models::Offer>{o};
  };
  // The row "[1, 2]" holds no offers, so the first call falls through to fetch, as live == 1
  // shows.
  ASSERT_TRUE((*db)->SetCache("vultr:offers:ewr", "[1, 2]"));
  EXPECT_EQ(CachedOffers(mu, memory, db->get(), "vultr", "ewr", false, fetch).value().size(), 1u);
  EXPECT_EQ(live, 1);
  // With memory cleared, the second call must come from the answer cache, which the first call
  // filled with its live result.
  memory.clear();
  EXPECT_EQ(CachedOffers(mu, memory, db->get(), "vultr", "ewr", false, fetch).value()[0].ProviderSKU, "vc2-1c-1gb");
  EXPECT_EQ(live, 1);  // from the answer cache
  // fresh skips memory and the answer cache, so fetch runs again.
  EXPECT_TRUE(CachedOffers(mu, memory, db->get(), "vultr", "ewr", true, fetch).has_value());
  EXPECT_EQ(live, 2);
}

}  // namespace
}  // namespace tarnwig::cloud
