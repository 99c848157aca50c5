/*
 * Exercises the database handle against private in-memory databases and against real files under a
 * per-process temporary folder. Cache tests pin the age check using the injectable clock and raw
 * SQL that rewrites updated_at. Offer tests store JSON arrays built from Offer values and check
 * which region's price a lookup returns. File tests check that opening creates the whole schema,
 * survives reopening, and refuses or names unusable paths without leaving anything behind. A last
 * test covers calls made after Close.
 */
#include "internal/db/db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/db/timestamp.hpp"
#include "internal/platform/testing.hpp"

namespace tarnwig::db {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2025-01-02 03:04:05 UTC.
const models::TimePoint kT = std::chrono::system_clock::from_time_t(1735787045);

// Each call gets its own private database, so tests share no rows.
std::shared_ptr<DB> openMemory() {
  auto db = DB::New(":memory:");
  EXPECT_TRUE(db.has_value()) << db.error().what();
  return *db;
}

// Every offer gets two vCPUs, the given price and region, and cloud "azure", even when stored
// under another cloud's key. Lookups compare only the size name, so the gcp row still answers.
std::string offersJSON(std::initializer_list<std::pair<const char*, double>> skus, const char* region) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& [sku, price] : skus) {
    models::Offer o;
    o.Cloud = "azure";
    o.Region = models::Region{region, "azure", region, "", 0, 0};
    o.ProviderSKU = sku;
    o.VCPU = 2;
    o.PricePerHour = price;
    arr.push_back(o);
  }
  return arr.dump();
}

using platform::ReadFileText;

// The folder name carries the process id so test binaries run side by side do not share it.
// Leftovers from an earlier run are removed before use.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnwig-db-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(CacheTest, TTLBoundaries) {
  auto db = openMemory();
  ASSERT_TRUE(db->SetCache("gcp:regions", "[]"));
  // Every stored time is set to kT, so each case's age is simply its clock's offset from kT.
  ASSERT_TRUE(db->ExecForTest("UPDATE api_cache SET updated_at = '2025-01-02 03:04:05'"));
  struct Case {
    const char* name;
    models::TimePoint now;
    bool fresh;
  };
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The fraction case is fresh because the clock is floored to whole seconds before subtracting.
  // The future case gives a negative age.
  const Case cases[] = {
      {"just written", kT, true},
      {"exactly 24h", kT + hours(24), true},
      {"24h and a fraction", kT + hours(24) + milliseconds(900), true},
      {"24h and one second", kT + hours(24) + seconds(1), false},
      {"written in the future", kT - hours(1), true},
  };
  for (const auto& c : cases) {
    // The lambda captures c by reference, which stays valid because GetCacheWithTTL runs within
    // this iteration.
    db->SetClockForTest([&c] { return c.now; });
    auto v = db->GetCacheWithTTL("gcp:regions", hours(24));
    if (c.fresh) {
      EXPECT_TRUE(v.has_value()) << c.name << ": " << v.error().what();
    } else {
      ASSERT_FALSE(v.has_value()) << c.name;
      EXPECT_TRUE(v.error().Is(kCacheExpired)) << c.name;
      EXPECT_EQ(v.error().what(), "cache expired") << c.name;
    }
  }
}

TEST(CacheTest, UpdatedAtIsReadAsUTCInEitherForm) {
  // A local zone far from UTC catches a local-time reading.
  const char* oldTZ = std::getenv("TZ");
  // The old value is saved so the zone can be restored at the end, or unset if it was absent.
  std::string saved = oldTZ ? oldTZ : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  auto db = openMemory();
  // Now is kT plus 10 s, so any stored time equal to kT has an age of exactly 10 s.
  db->SetClockForTest([] { return kT + std::chrono::seconds(10); });
  struct Case {
    const char* stored;
    bool freshAt10s;  // with a maximum age of 10 s
    bool expiredAt9s;
  };
  // The first three forms all name kT in UTC, the offset one as 05:04:05 two hours ahead, so each
  // is fresh at a 10 s maximum and expired at 9 s. The fraction form is half a second earlier,
  // giving an age of 10.5 s, which is expired at both limits.
  const Case cases[] = {
      {"2025-01-02 03:04:05", true, true},
      {"2025-01-02T03:04:05Z", true, true},
      {"2025-01-02T05:04:05+02:00", true, true},
      {"2025-01-02T03:04:04.5Z", false, true},
  };
  for (const auto& c : cases) {
    // SetCache restamps the row with the wall clock, so the UPDATE after it sets the time under
    // test.
    ASSERT_TRUE(db->SetCache("k", "v"));
    ASSERT_TRUE(db->ExecForTest(std::string("UPDATE api_cache SET updated_at = '") + c.stored + "'"));
    auto at10 = db->GetCacheWithTTL("k", std::chrono::seconds(10));
    EXPECT_EQ(at10.has_value(), c.freshAt10s) << c.stored;
    auto at9 = db->GetCacheWithTTL("k", std::chrono::seconds(9));
    EXPECT_EQ(!at9.has_value() && at9.error().Is(kCacheExpired), c.expiredAt9s) << c.stored;
  }
  ::setenv("TZ", saved.c_str(), 1);
  if (!oldTZ) ::unsetenv("TZ");
  ::tzset();
}

TEST(CacheTest, UnreadableTimestamp) {
  auto db = openMemory();
  ASSERT_TRUE(db->SetCache("k", "v"));
  // The error must name the bad text and must not carry kCacheExpired, so a caller can tell an
  // unreadable row from an old one.
  ASSERT_TRUE(db->ExecForTest("UPDATE api_cache SET updated_at = 'yesterday'"));
  auto v = db->GetCacheWithTTL("k", std::chrono::hours(24));
  ASSERT_FALSE(v.has_value());
  EXPECT_THAT(v.error().what(), StartsWith("failed to parse cache timestamp: "));
  EXPECT_THAT(v.error().what(), HasSubstr("yesterday"));
  EXPECT_FALSE(v.error().Is(kCacheExpired));
}

TEST(CacheTest, TimestampForms) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Accepted: the space form read as UTC, and T forms with Z, a fraction or an offset. Rejected:
  // missing seconds, a T form without a zone, an impossible date, and trailing text.
  const Case cases[] = {
      {"2025-01-02 03:04:05", true},       {"2025-01-02T03:04:05Z", true},  {"2025-01-02T03:04:05.123456789Z", true},
      {"2025-01-02T03:04:05-07:30", true}, {"2025-01-02 03:04", false},     {"2025-01-02T03:04:05", false},
      {"2025-02-30 03:04:05", false},      {"2025-01-02 03:04:05x", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCacheTime(c.text).has_value(), c.ok) << c.text;
}

TEST(CacheTest, GetCacheMissIsNoRowsAndAgeDoesNotMatter) {
  auto db = openMemory();
  auto miss = db->GetCache("absent");
  ASSERT_FALSE(miss.has_value());
  EXPECT_TRUE(miss.error().Is(kNoRows));
  ASSERT_TRUE(db->SetCache("k", "old"));
  ASSERT_TRUE(db->SetCache("k", "new"));
  // Making the row very old shows GetCache applies no age limit, and the value returned is the
  // second write's.
  ASSERT_TRUE(db->ExecForTest("UPDATE api_cache SET updated_at = '2001-01-01 00:00:00'"));
  EXPECT_EQ(db->GetCache("k").value_or("<error>"), "new");
}

TEST(CacheTest, SetCacheStampsTheWriteTime) {
  auto db = openMemory();
  ASSERT_TRUE(db->SetCache("k", "v"));
  // Aging the row first means only a restamp by the next write can make it pass.
  ASSERT_TRUE(db->ExecForTest("UPDATE api_cache SET updated_at = '2001-01-01 00:00:00'"));
  ASSERT_TRUE(db->SetCache("k", "v2"));
  // The rewrite made the row fresh again against the wall clock.
  EXPECT_EQ(db->GetCacheWithTTL("k", std::chrono::minutes(5)).value_or("<error>"), "v2");
}

TEST(OfferCacheTest, AllOfferCaches) {
  auto db = openMemory();
  OfferCaches none = db->GetAllOfferCaches();
  EXPECT_TRUE(none.values.empty());
  EXPECT_EQ(none.oldest, models::TimePoint{});
  EXPECT_FALSE(none.error.has_value());

  // Mixed key case checks that LIKE finds upper-case offer keys. gcp:regions is not an offer key
  // and must be left out.
  ASSERT_TRUE(db->SetCache("azure:offers:eastus", "[1]"));
  ASSERT_TRUE(db->SetCache("HETZNER:OFFERS:FSN1", "[2]"));
  ASSERT_TRUE(db->SetCache("gcp:regions", "[]"));
  ASSERT_TRUE(db->SetCache("vultr:offers:ewr", "[3]"));
  // The vultr time cannot be parsed. The gcp:regions time is the oldest of all but must not count.
  ASSERT_TRUE(
      db->ExecForTest("UPDATE api_cache SET updated_at = '2025-01-02 03:04:05' WHERE key = 'azure:offers:eastus';"
                      "UPDATE api_cache SET updated_at = '2025-01-01 00:00:00' WHERE key = 'HETZNER:OFFERS:FSN1';"
                      "UPDATE api_cache SET updated_at = 'garbage' WHERE key = 'vultr:offers:ewr';"
                      "UPDATE api_cache SET updated_at = '2000-01-01 00:00:00' WHERE key = 'gcp:regions';"));
  OfferCaches all = db->GetAllOfferCaches();
  EXPECT_EQ(all.values.size(), 3u);
  EXPECT_EQ(all.values["HETZNER:OFFERS:FSN1"], "[2]");
  EXPECT_EQ(all.values["vultr:offers:ewr"], "[3]") << "a row with an unreadable time is still returned";
  // The expected point is the HETZNER row's 2025-01-01 00:00:00, the oldest readable time among
  // the offer rows.
  EXPECT_EQ(all.oldest, std::chrono::system_clock::from_time_t(1735689600)) << "oldest readable time";
}

TEST(OfferCacheTest, OfferBySKU) {
  auto db = openMemory();
  ASSERT_TRUE(
      db->SetCache("azure:offers:eastus", offersJSON({{"Standard_B1s", 0.01}, {"Standard_B2s", 0.05}}, "eastus")));
  ASSERT_TRUE(db->SetCache("azure:offers:westus", offersJSON({{"Standard_B2s", 0.07}}, "westus")));
  // A broken row and an object row show that unreadable values are skipped instead of ending the
  // search.
  ASSERT_TRUE(db->SetCache("azure:offers:broken", "{not json"));
  ASSERT_TRUE(db->SetCache("azure:offers:object", R"({"ProviderSKU":"Standard_B4s"})"));
  ASSERT_TRUE(db->SetCache("gcp:offers:us-east1", offersJSON({{"e2-micro", 0.008}}, "us-east1")));

  struct Case {
    const char* name;
    const char* cloud;
    const char* sku;
    const char* region;
    std::optional<double> price;
    bool ownRegionOnly = false;  // GetOfferBySKUInRegion
  };
  // eastus sells Standard_B2s at 0.05 and westus at 0.07, so the price shows which region's row
  // answered; Standard_B1s exists only in eastus. "GCP" with "E2-MICRO" is found because LIKE and
  // the size match both ignore case.
  const Case cases[] = {
      {"padded and other case", "azure", "  standard_b2s\t", "", 0.05},
      {"own region first", "azure", "Standard_B2s", "WestUS", 0.07},
      {"own region lacks it: other regions", "azure", "Standard_B1s", "westus", 0.01},
      {"empty after trim", "azure", "   ", "", std::nullopt},
      {"not an array is skipped", "azure", "Standard_B4s", "", std::nullopt},
      {"other cloud's rows ignored", "azure", "e2-micro", "", std::nullopt},
      {"cloud id case ignored by LIKE", "GCP", "E2-MICRO", "", 0.008},
      {"own region only", "azure", "standard_b2s", "WestUS", 0.07, true},
      {"own region only: lacks it", "azure", "Standard_B1s", "westus", std::nullopt, true},
      {"own region only: no row", "gcp", "e2-micro", "europe-west1", std::nullopt, true},
      {"own region only: no region", "azure", "Standard_B1s", "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto o = c.ownRegionOnly ? db->GetOfferBySKUInRegion(c.cloud, c.sku, c.region)
                             : db->GetOfferBySKU(c.cloud, c.sku, c.region);
    ASSERT_EQ(o.has_value(), c.price.has_value()) << c.name;
    if (o) {
      EXPECT_EQ(o->PricePerHour, *c.price) << c.name;
    }
  }
}

TEST(OfferCacheTest, ParallelReadersAndWriters) {
  auto db = openMemory();
  std::vector<std::thread> threads;
  // Four threads each write, read and scan their own key 200 times, mixing exclusive and shared
  // locks on one connection and its statement pool.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string key = "aws:offers:r" + std::to_string(t);
        EXPECT_TRUE(db->SetCache(key, offersJSON({{"t3.micro", 0.01 * i}}, "r")));
        EXPECT_TRUE(db->GetCache(key).has_value());
        (void)db->GetAllOfferCaches();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Repeated writes replace the row, so exactly one row per thread remains.
  EXPECT_EQ(db->GetAllOfferCaches().values.size(), 4u);
}

TEST_F(TempDir, OpenCreatesTheFullSchema) {
  const fs::path path = dir_ / "tarnwig.db";
  ASSERT_TRUE(DB::New(path.string()).has_value());
  SQLite::Database check(path.string());
  std::vector<std::string> tables;
  // rowid order in sqlite_master follows creation order, so this also checks the order of the
  // schema batch.
  SQLite::Statement q(
      check, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
  while (q.executeStep()) tables.push_back(q.getColumn(0).getString());
  EXPECT_EQ(tables, (std::vector<std::string>{"clouds", "regions", "boxes", "box_specs", "disks", "networks",
                                              "firewall_rules", "metrics", "api_cache", "image_catalog"}));
  EXPECT_EQ(check.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_api_cache_%'")
                .getInt(),
            2);
  EXPECT_EQ(check.execAndGet("SELECT count(*) FROM image_catalog").getInt(), 64);
}

TEST_F(TempDir, ReopeningKeepsSchemaAndData) {
  const fs::path path = dir_ / "tarnwig.db";
  std::string schemaBefore;
  {
    auto db = DB::New(path.string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((*db)->SetCache("aws:regions", "[\"kept\"]"));
    ASSERT_TRUE((*db)->Close());
  }
  // Reads the stored CREATE text of every table and index through a separate connection.
  auto schema = [&] {
    SQLite::Database check(path.string());
    std::string all;
    SQLite::Statement q(check, "SELECT sql FROM sqlite_master ORDER BY name");
    while (q.executeStep()) all += q.getColumn(0).getString() + ";\n";
    return all;
  };
  schemaBefore = schema();
  auto again = DB::New(path.string());
  ASSERT_TRUE(again.has_value()) << again.error().what();
  // IF NOT EXISTS makes the second open leave the schema text unchanged, seed included.
  EXPECT_EQ(schema(), schemaBefore);
  EXPECT_EQ((*again)->GetCache("aws:regions").value_or(""), "[\"kept\"]");
}

TEST_F(TempDir, WhatIsNotADatabaseIsNeverTouched) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* wantText;
  };
  // The text file is longer than any SQLite header, so the header check reads only non-database
  // bytes. The folder case accepts any message, since every text contains the empty string.
  const Case cases[] = {
      {"text file",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(5000, 'x') << "\nmy notes\n"; },
       "file is not a database"},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, ""},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name / "tarnwig.db";
    fs::create_directories(path.parent_path());
    c.make(path);
    // The content is read beforehand so that any write by the open attempt would show.
    const std::string before = fs::is_regular_file(path) ? ReadFileText(path) : "";
    auto db = DB::New(path.string());
    ASSERT_FALSE(db.has_value()) << c.name;
    EXPECT_THAT(db.error().what(), HasSubstr(c.wantText)) << c.name;
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(ReadFileText(path), before) << c.name << ": the file was changed";
    } else {
      EXPECT_TRUE(fs::exists(path / "inside")) << c.name;
    }
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(path.parent_path())) ++count;
    // A journal created beside the file would raise the count above one.
    EXPECT_EQ(count, 1u) << c.name << ": no journal or other file was left beside it";
  }
}

// A folder that cannot hold the file (read-only, or here a plain file, which stops root
// too): the error names the file.
TEST_F(TempDir, OpenFailureNamesTheFile) {
  std::ofstream(dir_ / "plain") << "x";
  const fs::path path = dir_ / "plain" / "tarnwig.db";
  auto db = DB::New(path.string());
  ASSERT_FALSE(db.has_value());
  // The full text pins the order of the parts: the wrap, then the path, then SQLite's own message.
  EXPECT_EQ(db.error().what(), "failed to open database: " + path.string() + ": unable to open database file");
}

TEST(CloseTest, OperationsAfterCloseFailCleanly) {
  auto db = openMemory();
  // Each call must report the closed state instead of touching the reset connection: errors for
  // the cache calls, nothing for the lookup, and the error field for the scan.
  ASSERT_TRUE(db->Close());
  EXPECT_FALSE(db->GetCache("k").has_value());
  EXPECT_FALSE(db->SetCache("k", "v").has_value());
  EXPECT_FALSE(db->GetOfferBySKU("aws", "t3.micro").has_value());
  EXPECT_TRUE(db->GetAllOfferCaches().error.has_value());
}

}  // namespace
}  // namespace tarnwig::db
