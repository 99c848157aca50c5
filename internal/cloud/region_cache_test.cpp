/*
 * Tests of RegionCache: overlapping lookups collapse into one, failures and empty answers are
 * asked for again, and the answer cache serves a cache of the same key until its day runs out or
 * its text is unreadable.
 */
#include "internal/cloud/region_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarnwig::cloud {
namespace {

using platform::Fail;
using Regions = std::vector<models::Region>;

// One placed region and one with no city or coordinates. A stored read sends the second through
// PlaceRegion, so the test below checks only its ID.
Regions Two() {
  return {models::Region{"r1", "x", "Region One", "Paris", 48.9, 2.4},
          models::Region{"r2", "x", "Region Two", "", 0, 0}};
}

TEST(RegionCache, OneLookupAtATimeAndTheOthersTakeItsAnswer) {
  RegionCache cache;
  std::atomic<int> lookups{0};
  std::promise<void> entered, release;
  // The first lookup signals that it has started, then blocks until released. Later lookups answer
  // at once.
  auto slow = [&]() -> Result<Regions> {
    if (lookups++ == 0) {
      entered.set_value();
      release.get_future().wait();
    }
    return Two();
  };
  auto first = std::async(std::launch::async, [&] { return cache.Get(nullptr, slow); });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return cache.Get(nullptr, slow); });
  // The second waits for the first's lookup instead of starting its own.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Released only after the second call has been seen waiting, so both answers come from the one
  // lookup.
  release.set_value();
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, Two());
  EXPECT_EQ(*b, Two());
  EXPECT_EQ(lookups, 1);
  // A later call is served from memory, and the lookup count stays at one.
  EXPECT_EQ(cache.Get(nullptr, slow).value_or(Regions{}), Two());
  EXPECT_EQ(lookups, 1);
}

TEST(RegionCache, AFailedOrEmptyLookupIsNotKept) {
  RegionCache cache;
  int lookups = 0;
  // The answers come in turn: a failure, an empty list, then two regions.
  std::vector<Result<Regions>> answers = {Fail("timeout"), Regions{}, Two()};
  auto live = [&]() -> Result<Regions> { return answers[lookups++]; };
  auto failed = cache.Get(nullptr, live);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().what(), "timeout");
  // The empty list is returned but not kept, so the third call looks up again. The fourth call is
  // served from memory, which leaves three lookups.
  EXPECT_EQ(cache.Get(nullptr, live).value_or(Two()), Regions{});
  EXPECT_EQ(cache.Get(nullptr, live).value_or(Regions{}), Two());
  EXPECT_EQ(cache.Get(nullptr, live).value_or(Regions{}), Two());
  EXPECT_EQ(lookups, 3);
}

TEST(RegionCache, TheAnswerCacheServesANewProcessForADay) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  int lookups = 0;
  auto live = [&]() -> Result<Regions> {
    ++lookups;
    return Two();
  };
  // A fresh RegionCache starts with empty memory, so only the database can answer before live is
  // called.
  ASSERT_TRUE(RegionCache("x:regions").Get(db->get(), live).has_value());
  EXPECT_EQ(lookups, 1);
  // A later process reads the stored list; a memory-only cache never does.
  auto stored = RegionCache("x:regions").Get(db->get(), [&]() -> Result<Regions> { return Fail("not asked"); });
  ASSERT_TRUE(stored.has_value()) << stored.error().what();
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0], Two()[0]);
  EXPECT_EQ((*stored)[1].ID, "r2");
  // A cache without a key never reads the database, so its failing lookup decides the result.
  EXPECT_FALSE(RegionCache().Get(db->get(), [&]() -> Result<Regions> { return Fail("asked"); }).has_value());
  // Past its day, or unreadable, the stored list is asked for again.
  (*db)->SetClockForTest([] { return std::chrono::system_clock::now() + std::chrono::hours(25); });
  EXPECT_FALSE(RegionCache("x:regions").Get(db->get(), [&]() -> Result<Regions> { return Fail("asked"); }).has_value());
  (*db)->SetClockForTest({});
  // A list of numbers parses, but it holds no region objects, so it is rejected and the lookup
  // runs.
  ASSERT_TRUE((*db)->SetCache("x:regions", "[1, 2]").has_value());
  EXPECT_FALSE(RegionCache("x:regions").Get(db->get(), [&]() -> Result<Regions> { return Fail("asked"); }).has_value());
}

}  // namespace
}  // namespace tarnwig::cloud
