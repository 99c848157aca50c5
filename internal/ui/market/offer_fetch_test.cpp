/*
 * Tests OfferFetcher through fake sources and tests readCachedOffers against an in-memory
 * database. Each FakeOffers records its calls as "fresh:" or "cached:" plus the region id, and it
 * tracks how many of its calls ran at once. That shows which regions were asked and whether calls
 * overlapped. The summary and RecordingSink's progress and finish records give the totals, errors,
 * gathered offers and failed flag. ManualClock takes the place of real time where freshness or
 * deadlines matter.
 */
#include "internal/ui/market/offer_fetch.hpp"

#include <atomic>
#include <cstdlib>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/db/db.hpp"
#include "internal/ui/market/offer_fetch_fakes.hpp"

namespace tarnwig::ui {
namespace {

using namespace std::chrono_literals;
using models::Offer;
using models::Region;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Azure lists four regions and GCP three, yet only four are asked. "global" and "EastUS2EUAP" are
// left out, and the repeated "us-east1" is asked once. "US-EAST1" is still a region of its own,
// because case is not folded.
TEST(OfferFetch, RegionsTakenOnceMetaDroppedCaseKept) {
  auto gcp = std::make_shared<FakeOffers>();
  auto azure = std::make_shared<FakeOffers>();
  cloud::Bindings sources = {
      fakeSource("Azure", "azure",
                 {region("azure", "eastus"), region("azure", "global"), region("azure", "EastUS2EUAP"),
                  region("azure", "westeurope")},
                 azure),
      fakeSource("GCP", "gcp", {region("gcp", "us-east1"), region("gcp", "us-east1"), region("gcp", "US-EAST1")}, gcp),
  };
  OfferFetcher f(sources);
  auto sum = f.Fetch(nullptr);
  EXPECT_EQ(sum.total, 4);
  EXPECT_THAT(azure->Calls(), UnorderedElementsAre("fresh:eastus", "fresh:westeurope"));
  EXPECT_THAT(gcp->Calls(), UnorderedElementsAre("fresh:us-east1", "fresh:US-EAST1"));
  EXPECT_EQ(sum.gathered.size, 4u);
  EXPECT_EQ(sum.perCloud["azure"], 2);
  EXPECT_EQ(sum.perCloud["gcp"], 2);
  EXPECT_FALSE(sum.failed);
}

// Only the exact value "1" narrows the fetch to GCP. With it, Azure's region list is never
// fetched, Hetzner gets no call and the total is 1. "true" and "01" leave all three regions in.
TEST(OfferFetch, OnlyGCPSwitchIsExactlyOne) {
  struct Case {
    const char* value;
    bool azureAsked;
  } cases[] = {{"1", false}, {"true", true}, {"01", true}};
  for (const auto& c : cases) {
    // Each case overwrites the variable, and it is cleared after the loop so later tests run
    // without it.
    setenv("TARNWIG_MARKET_ONLY_GCP", c.value, 1);
    auto azure = std::make_shared<FakeOffers>();
    auto gcp = std::make_shared<FakeOffers>();
    auto hetzner = std::make_shared<FakeOffers>();
    std::atomic<int> azureLists{0};
    auto az = fakeSource("Azure", "azure", {region("azure", "eastus")}, azure);
    az->getRegions = [&] {
      ++azureLists;
      return Result<std::vector<Region>>({region("azure", "eastus")});
    };
    cloud::Bindings sources = {az, fakeSource("GCP", "gcp", {region("gcp", "us-east1")}, gcp),
                               fakeSource("Hetzner", "hetzner", {region("hetzner", "fsn1")}, hetzner)};
    OfferFetcher f(sources);
    auto sum = f.Fetch(nullptr);
    EXPECT_EQ(azureLists.load() == 1, c.azureAsked) << c.value;
    EXPECT_EQ(hetzner->Calls().empty(), !c.azureAsked) << c.value;
    EXPECT_EQ(gcp->Calls().size(), 1u) << c.value;
    EXPECT_EQ(sum.total, c.azureAsked ? 3 : 1) << c.value;
  }
  unsetenv("TARNWIG_MARKET_ONLY_GCP");
}

// Hetzner reports itself unusable, so its offers are never asked for. GCP's region list fails, so
// it adds nothing to the total, which is Vultr's one region.
TEST(OfferFetch, UnusableSourcesAreNotAskedAndFailingListsAreSkipped) {
  auto hz = std::make_shared<FakeOffers>();
  auto vultr = std::make_shared<FakeOffers>();
  auto gcp = std::make_shared<FakeOffers>();
  auto h = fakeSource("Hetzner", "hetzner", {region("hetzner", "fsn1")}, hz);
  h->usable = [] { return false; };
  auto g = fakeSource("GCP", "gcp", {}, gcp);
  g->getRegions = [] { return Result<std::vector<Region>>(std::unexpected(Error("not signed in"))); };
  OfferFetcher f({g, h, fakeSource("Vultr", "vultr", {region("vultr", "ams")}, vultr)});
  auto sum = f.Fetch(nullptr);
  EXPECT_TRUE(hz->Calls().empty());
  EXPECT_THAT(vultr->Calls(), ElementsAre("fresh:ams"));
  EXPECT_EQ(sum.total, 1);
}

// Each region is checked against the cloud it names. "oracle" and "aws" have no source here, so
// each counts toward the total of 3 and the 2 errors, while only "a" is gathered.
TEST(OfferFetch, RegionOfUnknownOrAbsentCloudIsUnavailable) {
  auto gcp = std::make_shared<FakeOffers>();
  // GCP's list names an "oracle" region and an "aws" one; no AWS adapter exists.
  OfferFetcher f(
      {fakeSource("GCP", "gcp", {region("oracle", "x1"), region("aws", "us-east-1"), region("gcp", "a")}, gcp)});
  auto sum = f.Fetch(nullptr);
  EXPECT_EQ(sum.total, 3);
  EXPECT_EQ(sum.errors, 2);
  EXPECT_EQ(sum.gathered.size, 1u);
}

// The cases expect failed when every region call or every region list fails. They do not expect it
// for empty answers or for no source at all. Nothing is gathered in any case.
TEST(OfferFetch, FailureIsToldApartFromAnEmptyAnswer) {
  auto failing = std::make_shared<FakeOffers>();
  failing->answer = [](const std::string&, bool) { return Result<std::vector<Offer>>(std::unexpected(Error("boom"))); };
  auto empty = std::make_shared<FakeOffers>();
  empty->answer = [](const std::string&, bool) { return Result<std::vector<Offer>>(std::vector<Offer>{}); };
  auto listFails = fakeSource("GCP", "gcp", {}, empty);
  listFails->getRegions = [] { return Result<std::vector<Region>>(std::unexpected(Error("down"))); };

  struct Case {
    const char* name;
    cloud::Bindings sources;
    bool failed;
  } cases[] = {
      {"every region fails", {fakeSource("GCP", "gcp", {region("gcp", "a"), region("gcp", "b")}, failing)}, true},
      {"every list fails", {listFails}, true},
      {"regions answer with nothing", {fakeSource("GCP", "gcp", {region("gcp", "a")}, empty)}, false},
      {"no source at all", {}, false},
  };
  for (auto& c : cases) {
    // Built with true, which as ShownOffersMeanNoLiveLoading shows means no live-loading steps;
    // each Fetch must finish exactly once.
    auto sink = std::make_shared<RecordingSink>(true);
    OfferFetcher f(c.sources);
    f.Fetch(sink);
    ASSERT_EQ(sink->finishes.size(), 1u) << c.name;
    EXPECT_EQ(sink->finishes[0].failed, c.failed) << c.name;
    EXPECT_TRUE(sink->finishes[0].gathered.empty()) << c.name;
  }
}

// A sink built with false gets the live-loading view once, then progress steps. Its finish record
// keeps liveLoading set.
TEST(OfferFetch, LiveLoadingShowsEachResultWithOffersAndCountsErrors) {
  auto gcp = std::make_shared<FakeOffers>();
  gcp->answer = [](const std::string& r, bool) {
    if (r == "bad") return Result<std::vector<Offer>>(std::unexpected(Error("boom")));
    return Result<std::vector<Offer>>(std::vector<Offer>{offerIn("gcp", r), offerIn("gcp", r)});
  };
  OfferFetcher::Options opt;
  opt.workers = 1;  // answers in work order
  OfferFetcher f({fakeSource("GCP", "gcp", {region("gcp", "bad"), region("gcp", "a"), region("gcp", "b")}, gcp)}, opt);
  auto sink = std::make_shared<RecordingSink>(false);
  f.Fetch(sink);
  EXPECT_EQ(sink->liveLoadingShown, 1);
  // The error came first: no step until offers exist, then one per result.
  ASSERT_EQ(sink->progress.size(), 2u);
  // Each answer holds two offers. After "a", two of three results are in with 2 offers; after "b",
  // all three are in with 4.
  EXPECT_EQ(sink->progress[0], (RecordingSink::Progress{2, 3, 2}));
  EXPECT_EQ(sink->progress[1], (RecordingSink::Progress{3, 3, 4}));
  ASSERT_EQ(sink->finishes.size(), 1u);
  EXPECT_TRUE(sink->finishes[0].liveLoading);
  EXPECT_EQ(sink->finishes[0].gathered.size, 4u);
}

// A sink built with true gets neither the live-loading view nor progress steps.
TEST(OfferFetch, ShownOffersMeanNoLiveLoading) {
  auto gcp = std::make_shared<FakeOffers>();
  OfferFetcher f({fakeSource("GCP", "gcp", {region("gcp", "a")}, gcp)});
  auto sink = std::make_shared<RecordingSink>(true);
  f.Fetch(sink);
  EXPECT_EQ(sink->liveLoadingShown, 0);
  EXPECT_TRUE(sink->progress.empty());
  ASSERT_EQ(sink->finishes.size(), 1u);
  EXPECT_FALSE(sink->finishes[0].liveLoading);
}

// A fetch is fresh when 120 s or more have passed since the last fresh fetch ended, and
// lastOfferRefresh moves only on fresh fetches. At 60 s the fetch reads the cache ("cached:a") and
// keeps the first end time. At exactly 120 s it fetches fresh again.
TEST(OfferFetch, FreshnessFollowsTheLastFreshFetch) {
  auto clock = std::make_shared<ManualClock>();
  auto gcp = std::make_shared<FakeOffers>();
  OfferFetcher::Options opt;
  opt.clock = clock;
  OfferFetcher f({fakeSource("GCP", "gcp", {region("gcp", "a")}, gcp)}, opt);

  EXPECT_TRUE(f.Fetch(nullptr).fresh);
  auto firstEnd = f.lastOfferRefresh();
  EXPECT_EQ(firstEnd, clock->Now());

  clock->Advance(60s);
  EXPECT_FALSE(f.Fetch(nullptr).fresh);
  EXPECT_EQ(f.lastOfferRefresh(), firstEnd);

  clock->Advance(60s);  // exactly 120 s after the fresh fetch ended
  EXPECT_TRUE(f.Fetch(nullptr).fresh);
  EXPECT_EQ(f.lastOfferRefresh(), firstEnd + 120s);
  EXPECT_THAT(gcp->Calls(), ElementsAre("fresh:a", "cached:a", "fresh:a"));
}

TEST(OfferFetch, SlowProviderTimesOutTheTailButItsCallsStillRun) {
  // Six regions of one provider, each call taking 6 s, one call at a time: the budget
  // counts from the request, lock wait included, so three answer and three time out.
  auto clock = std::make_shared<ManualClock>();
  auto hz = std::make_shared<FakeOffers>();
  std::atomic<int> started{0};
  // The first call holds until the clock has six waiters, before any time passes. Each answer then
  // moves the clock by 6 s, so the three that make it end at 6, 12 and 18 s, and the fourth would
  // end at 24 s.
  hz->answer = [&](const std::string& r, bool) {
    if (started++ == 0) clock->AwaitWaiters(6);
    clock->Advance(6s);
    return Result<std::vector<Offer>>(std::vector<Offer>{offerIn("hetzner", r)});
  };
  std::vector<Region> regions;
  for (int i = 1; i <= 6; ++i) regions.push_back(region("hetzner", "r" + std::to_string(i)));
  OfferFetcher::Options opt;
  opt.clock = clock;
  OfferFetcher f({fakeSource("Hetzner", "hetzner", regions, hz)}, opt);
  auto sum = f.Fetch(nullptr);
  EXPECT_EQ(sum.total, 6);
  EXPECT_EQ(sum.errors, 3);
  EXPECT_EQ(sum.gathered.size, 3u);
  hz->AwaitCalls(6);  // the timed-out calls finish afterwards, one after another
  EXPECT_EQ(hz->MaxInFlight(), 1);
}

// Five clouds of eight regions each give 40 offers. No fake may see overlapping calls. With at
// most one call per provider, no more than 5 can run at once.
TEST(OfferFetch, OneCallPerProviderAndAtMostSixInFlight) {
  std::vector<std::shared_ptr<cloud::Binding>> sources;
  std::vector<std::shared_ptr<FakeOffers>> fakes;
  std::atomic<int> inFlight{0}, peak{0};
  const char* clouds[] = {"azure", "gcp", "hetzner", "aws", "vultr"};
  for (const char* c : clouds) {
    auto fake = std::make_shared<FakeOffers>();
    fake->answer = [&, c](const std::string& r, bool) {
      int now = ++inFlight;
      // Raises peak to now unless a higher value is already stored. On failure,
      // compare_exchange_weak reloads seen, so the loop retries.
      for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {}
      std::this_thread::sleep_for(2ms);
      --inFlight;
      return Result<std::vector<Offer>>(std::vector<Offer>{offerIn(c, r)});
    };
    std::vector<Region> regions;
    for (int i = 0; i < 8; ++i) regions.push_back(region(c, std::string(c) + std::to_string(i)));
    sources.push_back(fakeSource(c, c, regions, fake));
    fakes.push_back(fake);
  }
  OfferFetcher f{cloud::Bindings(sources)};
  auto sum = f.Fetch(nullptr);
  EXPECT_EQ(sum.gathered.size, 40u);
  EXPECT_EQ(sum.errors, 0);
  for (auto& fake : fakes) EXPECT_EQ(fake->MaxInFlight(), 1);
  EXPECT_LE(peak.load(), 5);
}

// Two Fetch calls on one fetcher, one on another thread, each ask all six regions, for 12 calls in
// all. Even so, GCP never sees two calls at once.
TEST(OfferFetch, OverlappingFetchesShareTheProviderLock) {
  auto gcp = std::make_shared<FakeOffers>();
  gcp->answer = [](const std::string& r, bool) {
    std::this_thread::sleep_for(1ms);
    return Result<std::vector<Offer>>(std::vector<Offer>{offerIn("gcp", r)});
  };
  std::vector<Region> regions;
  for (int i = 0; i < 6; ++i) regions.push_back(region("gcp", "g" + std::to_string(i)));
  auto f = std::make_shared<OfferFetcher>(cloud::Bindings{fakeSource("GCP", "gcp", regions, gcp)});
  std::thread other([f] { f->Fetch(nullptr); });
  f->Fetch(nullptr);
  other.join();
  EXPECT_EQ(gcp->Calls().size(), 12u);
  EXPECT_EQ(gcp->MaxInFlight(), 1);
}

// Rows are keyed "cloud:offers:region" and hold a JSON array of offers. One row is not JSON and
// one holds numbers, so both are skipped and three offers remain. Within rowA, "b" stays ahead of
// "a" as stored, and the oldest row time is set.
TEST(CachedOffers, ReadsEveryRowSkipsBadOnesAndKeepsStoredOrder) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db) << db.error().what();
  nlohmann::json rowA = std::vector<Offer>{offerIn("aws", "us-east-1", "b"), offerIn("aws", "us-east-1", "a")};
  nlohmann::json rowB = std::vector<Offer>{offerIn("hetzner", "fsn1", "cx22")};
  ASSERT_TRUE((*db)->SetCache("aws:offers:us-east-1", rowA.dump()));
  ASSERT_TRUE((*db)->SetCache("hetzner:offers:fsn1", rowB.dump()));
  ASSERT_TRUE((*db)->SetCache("gcp:offers:bad", "{not json"));
  ASSERT_TRUE((*db)->SetCache("vultr:offers:odd", "[1, 2]"));
  auto got = readCachedOffers(db->get());
  ASSERT_TRUE(got);
  auto all = got->offers.Flatten();
  ASSERT_EQ(all.size(), 3u);
  std::vector<std::string> skus;
  for (auto& o : all) skus.push_back(o.ProviderSKU);
  EXPECT_THAT(skus, UnorderedElementsAre("a", "b", "cx22"));
  auto posB = std::find(skus.begin(), skus.end(), "b"), posA = std::find(skus.begin(), skus.end(), "a");
  EXPECT_LT(posB, posA);
  EXPECT_NE(got->oldest, models::TimePoint{});
}

// An empty result is expected for no database, for an empty cache, and for rows that are an empty
// array or not JSON.
TEST(CachedOffers, NothingUsable) {
  EXPECT_FALSE(readCachedOffers(nullptr));
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db);
  EXPECT_FALSE(readCachedOffers(db->get()));
  ASSERT_TRUE((*db)->SetCache("gcp:offers:a", "[]"));
  ASSERT_TRUE((*db)->SetCache("gcp:offers:b", "oops"));
  EXPECT_FALSE(readCachedOffers(db->get()));
}

}  // namespace
}  // namespace tarnwig::ui
