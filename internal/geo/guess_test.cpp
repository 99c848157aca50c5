/*
 * Exercises the geolocation chain end to end. GuessWithoutCache passes a null handle, so answers
 * come only from the verified document and the heuristic. The GuessCache fixture opens an
 * in-memory database and checks four things: that answers are stored, that a usable cached row
 * wins, that broken or expired rows are recomputed, and that ApplyOverrides seeds once per version
 * unless forced. The force-switch and null-handle cases need no database.
 */
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/db/db.hpp"
#include "internal/geo/geo.hpp"
#include "internal/geo/guess_internal.hpp"

namespace tarnwig::geo {
namespace {

struct GuessCase {
  std::string cloud, region, hint;
  std::string city;
  double lat, lon;
};

class GuessWithoutCache : public ::testing::TestWithParam<GuessCase> {};

TEST_P(GuessWithoutCache, Answers) {
  const auto& c = GetParam();
  // With a null handle there is neither a cache read nor a store.
  Place p = GetOrGuess(nullptr, c.cloud, c.region, c.hint);
  EXPECT_EQ(p.City, c.city);
  EXPECT_DOUBLE_EQ(p.Latitude, c.lat);
  EXPECT_DOUBLE_EQ(p.Longitude, c.lon);
}

// Worked traces: vultr "nrt" has the hint "Tokyo, Japan", which reaches the keyword list through
// "japan" and lands on Delhi. Azure "southcentralus" ends in "us" and gives Des Moines. Aws
// "ap-northeast-1" matches no rule or word and falls to Frankfurt.
INSTANTIATE_TEST_SUITE_P(Sources, GuessWithoutCache,
                         ::testing::Values(
                             // Verified document, region in any case.
                             GuessCase{"azure", "UKSOUTH", "UK South", "London", 51.5072, -0.1276},
                             GuessCase{"gcp", "asia-southeast1", "asia-southeast1", "Singapore", 1.3521, 103.8198},
                             // The document is keyed by the cloud as given: "Azure" misses it and every azure rule.
                             GuessCase{"Azure", "uksouth", "UK South", "Frankfurt", 50.1109, 8.6821},
                             // Explicit rows.
                             GuessCase{"hetzner", "fsn1", "Falkenstein", "Falkenstein", 50.47, 12.37},
                             GuessCase{"azure", "WestUS2", "West US 2", "Seattle", 47.6062, -122.3321},
                             GuessCase{"gcp", "us-west1", "us-west1", "The Dalles", 45.5946, -121.1787},
                             GuessCase{"gcp", "us-west2", "us-west2", "Los Angeles", 34.0522, -118.2437},
                             // Keyword rules in order.
                             GuessCase{"gcp", "us-east7", "us-east7", "Des Moines", 41.5868, -93.625},
                             GuessCase{"azure", "southcentralus", "South Central US", "Des Moines", 41.5868, -93.625},
                             GuessCase{"gcp", "europe-west99", "", "Frankfurt", 50.1109, 8.6821},
                             GuessCase{"gcp", "asia-east9", "", "Delhi", 28.6139, 77.209},
                             GuessCase{"gcp", "australia-southeast9", "", "Sydney", -33.8688, 151.2093},
                             GuessCase{"gcp", "africa-north1", "", "Johannesburg", -26.2041, 28.0473},
                             GuessCase{"azure", "brazilsouth", "Brazil South", "Sao Paulo", -23.5505, -46.6333},
                             GuessCase{"vultr", "nrt", "Tokyo, Japan", "Delhi", 28.6139, 77.209},
                             GuessCase{"vultr", "jnb", "Johannesburg, South Africa", "Johannesburg", -26.2041, 28.0473},
                             GuessCase{"vultr", "scl", "Santiago, Chile", "Sao Paulo", -23.5505, -46.6333},
                             GuessCase{"aws", "ap-southeast-6", "New Zealand", "Sydney", -33.8688, 151.2093},
                             GuessCase{"azure", "uaenorth", "UAE North", "Frankfurt", 50.1109, 8.6821},
                             GuessCase{"aws", "ap-northeast-1", "ap-northeast-1", "Frankfurt", 50.1109, 8.6821}));

// overrideGuess lower-cases the region, so the upper-case code is found. Us-west1 is absent from
// the document; only the heuristic's explicit rows know it.
TEST(Overrides, DocumentHasItsVersionAndRows) {
  const Overrides& o = loadOverrides();
  ASSERT_FALSE(o.ParseError);
  EXPECT_EQ(o.Version, "2025-12-24-geo-seed-2");
  EXPECT_EQ(o.Places.size(), 42u);
  ASSERT_TRUE(overrideGuess("gcp", "AFRICA-SOUTH1"));
  EXPECT_EQ(overrideGuess("gcp", "africa-south1")->City, "Johannesburg");
  EXPECT_FALSE(overrideGuess("gcp", "us-west1"));
}

class GuessCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // ":memory:" gives each test its own fresh, empty database.
    auto opened = db::DB::New(":memory:");
    ASSERT_TRUE(opened) << opened.error().what();
    db_ = *opened;
  }
  // Records a test failure instead of aborting when the row is absent or will not parse, and
  // returns an empty Place in that case.
  Place cached(const std::string& key) {
    auto v = db_->GetCache(key);
    EXPECT_TRUE(v) << key;
    auto p = v ? placeFromJSON(*v) : Result<Place>(Place{});
    EXPECT_TRUE(p) << *v;
    return p ? *p : Place{};
  }
  std::shared_ptr<db::DB> db_;
};

// Covers both sources of computed answers: the override for azure "uksouth" and the Frankfurt
// fallback for an unknown aws region. Each is stored under its lower-cased key.
TEST_F(GuessCache, StoresEveryComputedAnswer) {
  Place p = GetOrGuess(db_.get(), "azure", "UKSOUTH", "UK South");
  EXPECT_EQ(p.City, "London");
  Place stored = cached("geo:guess:v4:azure:uksouth");
  EXPECT_EQ(stored.City, "London");
  EXPECT_DOUBLE_EQ(stored.Latitude, 51.5072);
  EXPECT_DOUBLE_EQ(stored.Longitude, -0.1276);

  GetOrGuess(db_.get(), "aws", "eu-south-9", "eu-south-9");
  EXPECT_EQ(cached("geo:guess:v4:aws:eu-south-9").City, "Frankfurt");
}

// A valid row is returned as stored even when it disagrees with the verified document.
TEST_F(GuessCache, CachedAnswerWins) {
  ASSERT_TRUE(db_->SetCache("geo:guess:v4:azure:uksouth", R"({"city":"Elsewhere","lat":1.5,"lon":-2.5})"));
  Place p = GetOrGuess(db_.get(), "azure", "uksouth", "UK South");
  EXPECT_EQ(p.City, "Elsewhere");
  EXPECT_DOUBLE_EQ(p.Latitude, 1.5);
  EXPECT_DOUBLE_EQ(p.Longitude, -2.5);
}

// value is the raw text put in the cache; used says whether GetOrGuess should return it rather
// than compute again.
struct CachedRowCase {
  std::string value;
  bool used;
};

class CachedRow : public GuessCache, public ::testing::WithParamInterface<CachedRowCase> {};

// A used row stays as written, while a rejected one is overwritten by the recomputed London
// answer.
TEST_P(CachedRow, UsedOnlyWhenItSaysSomething) {
  const auto& c = GetParam();
  ASSERT_TRUE(db_->SetCache("geo:guess:v4:azure:uksouth", c.value));
  Place p = GetOrGuess(db_.get(), "azure", "uksouth", "UK South");
  if (c.used) {
    EXPECT_EQ(p.City, "");
    EXPECT_DOUBLE_EQ(p.Latitude, 10);
    EXPECT_EQ(*db_->GetCache("geo:guess:v4:azure:uksouth"), c.value);
  } else {
    EXPECT_EQ(p.City, "London");
    EXPECT_EQ(cached("geo:guess:v4:azure:uksouth").City, "London");
  }
}

// Only the first row has a non-zero coordinate. The rest are all-empty, not objects, unparsable,
// empty, or hold a number where the city string belongs.
INSTANTIATE_TEST_SUITE_P(Rows, CachedRow,
                         ::testing::Values(CachedRowCase{R"({"city":"","lat":10,"lon":0})", true},
                                           CachedRowCase{R"({"city":"","lat":0,"lon":0})", false},
                                           CachedRowCase{R"({})", false},
                                           CachedRowCase{R"({"city":5,"lat":10})", false},
                                           CachedRowCase{R"([1,2])", false}, CachedRowCase{"not json", false},
                                           CachedRowCase{"", false}));

// Backdating updated_at by 366 days puts the row past the 365-day limit, so the override answers
// again.
TEST_F(GuessCache, ExpiredRowIsAnsweredAgain) {
  ASSERT_TRUE(db_->SetCache("geo:guess:v4:azure:uksouth", R"({"city":"Stale","lat":1,"lon":1})"));
  ASSERT_TRUE(db_->ExecForTest(
      "UPDATE api_cache SET updated_at = datetime('now', '-366 days') WHERE key = 'geo:guess:v4:azure:uksouth'"));
  EXPECT_EQ(GetOrGuess(db_.get(), "azure", "uksouth", "UK South").City, "London");
}

// The first seed writes every document row plus the version flag. A later unforced call sees the
// flag and leaves an edited row alone. A forced call rewrites that row with the document's
// Amsterdam.
TEST_F(GuessCache, OverridesAreSeededOncePerVersionUnlessForced) {
  ASSERT_TRUE(ApplyOverrides(db_.get(), false));
  const std::string flag = "geo:overrides:applied:2025-12-24-geo-seed-2";
  EXPECT_EQ(*db_->GetCache(flag), "1");
  for (const auto& [key, place] : loadOverrides().Places) {
    Place stored = cached("geo:guess:v4:" + key);
    EXPECT_EQ(stored.City, place.City) << key;
    EXPECT_DOUBLE_EQ(stored.Latitude, place.Latitude) << key;
  }

  const std::string row = "geo:guess:v4:gcp:europe-west4";
  ASSERT_TRUE(db_->SetCache(row, R"({"city":"Changed","lat":1,"lon":1})"));
  ASSERT_TRUE(ApplyOverrides(db_.get(), false));
  EXPECT_EQ(cached(row).City, "Changed");

  ASSERT_TRUE(ApplyOverrides(db_.get(), true));
  EXPECT_EQ(cached(row).City, "Amsterdam");
}

// Each case sets or unsets the variable before asking. The variable is removed at the end so later
// tests start without it.
TEST(ApplyOverrides, ForceSwitchIsExactlyOne) {
  for (const auto& [value, want] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"0", false}, {"true", false}, {"01", false}, {" 1", false}, {"", false}, {nullptr, false}}) {
    if (value) {
      ::setenv("TARNWIG_GEO_FORCE_SEED", value, 1);
    } else {
      ::unsetenv("TARNWIG_GEO_FORCE_SEED");
    }
    EXPECT_EQ(ForceSeedRequested(), want) << (value ? value : "(unset)");
  }
  ::unsetenv("TARNWIG_GEO_FORCE_SEED");
}

// A null handle returns success at once, even when forced.
TEST(ApplyOverrides, WithoutHandleDoesNothing) { EXPECT_TRUE(ApplyOverrides(nullptr, true)); }

}  // namespace
}  // namespace tarnwig::geo
