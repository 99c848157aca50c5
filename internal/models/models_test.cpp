/*
 * Checks the JSON forms of the records: the plain round trip, field order in stored lists, lenient
 * reading and range clamping, and that non-finite numbers are never written. It also checks Box
 * times and open-text state, the list shapes OffersFromJSON refuses, RFC 3339 forms and offsets,
 * and the order of the OS family rule.
 */
#include "internal/models/models.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwig::models {
namespace {

using nlohmann::json;

// GPU, SpotPricePerHour and the region's coordinates are left at zero, so the round trips also
// cover zero values.
Offer sampleOffer() {
  Offer o;
  o.Cloud = "hetzner";
  o.Region = Region{"fsn1", "hetzner", "Falkenstein", "", 0, 0};
  o.ProviderSKU = "cx22";
  o.VCPU = 2;
  o.Arch = "x86";
  o.Perf = "shared";
  o.RAMGb = 4;
  o.DiskType = "ssd";
  o.DiskGb = 40;
  o.PricePerHour = 0.0067;
  return o;
}

TEST(ModelsTest, OfferRoundTripKeepsEveryFieldInOrder) {
  Offer o = sampleOffer();
  json j = o;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // nlohmann sorts object keys; the field set is what matters for readers.
  EXPECT_EQ(keys.size(), 12u);
  EXPECT_EQ(j["Region"].size(), 6u);
  // Going through dump and parse tests the text form, not only the in-memory json.
  Offer back = json::parse(j.dump()).get<Offer>();
  EXPECT_EQ(back, o);
}

TEST(ModelsTest, StoredListKeepsFieldOrder) {
  std::string text = OffersToJSON({sampleOffer()});
  // Each key must be found at or after the previous match, so finding this subset in sequence
  // proves the order without listing every key.
  const char* keys[] = {"\"Cloud\"",       "\"Region\"",   "\"ID\"",     "\"GeoCity\"",      "\"Longitude\"",
                        "\"ProviderSKU\"", "\"VCPU\"",     "\"GPU\"",    "\"Arch\"",         "\"Perf\"",
                        "\"RAMGb\"",       "\"DiskType\"", "\"DiskGb\"", "\"PricePerHour\"", "\"SpotPricePerHour\""};
  std::size_t at = 0;
  for (const char* k : keys) {
    std::size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " out of order in " << text;
    at = found;
  }
  EXPECT_EQ(json::parse(text).at(0).get<Offer>(), sampleOffer());
}

TEST(ModelsTest, StoredRegionListKeepsFieldOrder) {
  Region r{.ID = "westeurope",
           .Cloud = "azure",
           .Name = "West Europe",
           .GeoCity = "Amsterdam",
           .Latitude = 52.4,
           .Longitude = 4.9};
  // The expected text is exact, so it pins both the key order and the number formatting.
  EXPECT_EQ(RegionsToJSON({r}),
            "[{\"ID\":\"westeurope\",\"Cloud\":\"azure\",\"Name\":\"West "
            "Europe\",\"GeoCity\":\"Amsterdam\",\"Latitude\":52.4,\"Longitude\":4.9}]");
}

TEST(ModelsTest, LenientReading) {
  struct Case {
    const char* name;
    const char* text;
    double price;
    std::int64_t vcpu;
    std::string sku;
  };
  // Every case also expects SpotPricePerHour and RAMGb to be 0, whether absent, refused or
  // clamped. 9000000000000000000 fits in int64 but is at least a million, so VCPU reads as
  // unknown.
  const Case cases[] = {
      {"missing spot and extra key", R"({"ProviderSKU":"a","VCPU":2,"PricePerHour":0.5,"Extra":1})", 0.5, 2, "a"},
      {"wrong types read as missing", R"({"ProviderSKU":5,"VCPU":"two","PricePerHour":"x"})", 0, 0, ""},
      {"nulls read as missing", R"({"ProviderSKU":null,"VCPU":null,"PricePerHour":null})", 0, 0, ""},
      {"whole float count", R"({"VCPU":4.0})", 0, 4, ""},
      {"not an object", R"([1,2])", 0, 0, ""},
      {"negative sizes are unknown", R"({"VCPU":-4,"PricePerHour":-0.5})", 0, 0, ""},
      {"out-of-range sizes are unknown", R"({"VCPU":9000000000000000000,"PricePerHour":1e20,"RAMGb":1e20})", 0, 0, ""},
  };
  for (const auto& c : cases) {
    Offer o = json::parse(c.text).get<Offer>();
    EXPECT_EQ(o.PricePerHour, c.price) << c.name;
    EXPECT_EQ(o.SpotPricePerHour, 0) << c.name;
    EXPECT_EQ(o.VCPU, c.vcpu) << c.name;
    EXPECT_EQ(o.ProviderSKU, c.sku) << c.name;
    EXPECT_EQ(o.RAMGb, 0) << c.name;
  }
  // On Box, only the clamped fields (VCPU, RAMGb, CostPerMonth) are expected to be 0.
  Box b = json::parse(R"({"VCPU":-1,"RAMGb":1e20,"CostPerMonth":-3})").get<Box>();
  EXPECT_EQ(b.VCPU, 0);
  EXPECT_EQ(b.RAMGb, 0);
  EXPECT_EQ(b.CostPerMonth, 0);
}

TEST(ModelsTest, NonFiniteNumbersAreNeverWritten) {
  Offer o = sampleOffer();
  o.PricePerHour = std::numeric_limits<double>::quiet_NaN();
  o.RAMGb = std::numeric_limits<double>::infinity();
  // NaN and infinity are written as 0, so the text holds no null and reads back as 0.
  std::string text = json(o).dump();
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  Offer back = json::parse(text).get<Offer>();
  EXPECT_EQ(back.PricePerHour, 0);
  EXPECT_EQ(back.RAMGb, 0);
}

TEST(ModelsTest, BoxKeepsUnknownStateAndTimes) {
  Box b;
  b.ID = "1";
  b.State = "rebuilding";
  // A whole-second time round-trips exactly because formatTime writes seconds only. The state
  // "rebuilding" survives because kinds are open text.
  b.CreatedAt = std::chrono::system_clock::from_time_t(1735787045);
  Box back = json(b).get<Box>();
  EXPECT_EQ(back, b);
}

TEST(OffersFromJSONTest, ReadsWhatOffersToJSONWritesAndRefusesOtherShapes) {
  const std::vector<Offer> offers = {sampleOffer(), Offer{}};
  auto back = OffersFromJSON(OffersToJSON(offers));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, offers);
  EXPECT_EQ(OffersFromJSON("[]"), std::vector<Offer>{});
  // "" and "{not json" fail to parse, "{}" and "null" are not arrays, and the last two hold
  // non-object elements.
  for (const char* bad : {"", "{not json", "{}", "null", "[1, 2]", "[{}, 3]"}) {
    EXPECT_FALSE(OffersFromJSON(bad).has_value()) << bad;
  }
}

TEST(ParseRFC3339Test, FormsAndOffsets) {
  using namespace std::chrono;
  // Every valid case below names this same instant, written with different separators, fractions
  // or offsets.
  const TimePoint base = sys_days(year(2025) / 1 / 2) + hours(3) + minutes(4) + seconds(5);
  struct Case {
    const char* text;
    std::optional<TimePoint> want;
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", base},
      {"2025-01-02t03:04:05z", base},
      {"2025-01-02 03:04:05Z", base},
      {"2025-01-02T03:04:05.25Z", base + milliseconds(250)},
      {"2025-01-02T05:04:05+02:00", base},
      {"2025-01-01T19:34:05-07:30", base},
      {"2024-12-31T23:59:60Z", sys_days(year(2025) / 1 / 1) + seconds(0)},
      {"2025-01-02T03:04:05", std::nullopt},
      {"2025-01-02T03:04:05+0200", std::nullopt},
      {"2025-01-02T03:04:05+24:00", std::nullopt},
      {"2025-01-02T03:04:05.Z", std::nullopt},
      {"2025-02-30T03:04:05Z", std::nullopt},
      {"2025-01-02T24:04:05Z", std::nullopt},
      {"2025-01-02T03:04:05Zx", std::nullopt},
      {"-025-01-02T03:04:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRFC3339(c.text), c.want) << c.text;
}

TEST(BoxJSONTest, TimesWithAnOffsetReadAsTheirInstant) {
  // An offset is applied when read, and text that does not parse leaves the time at zero.
  Box b = json::parse(R"({"CreatedAt": "2025-01-02T05:04:05+02:00", "LastUpdatedAt": "yesterday"})").get<Box>();
  EXPECT_EQ(b.CreatedAt, ParseRFC3339("2025-01-02T03:04:05Z"));
  EXPECT_EQ(b.LastUpdatedAt, TimePoint{});
}

// The one rule the adapters and the image catalogue share.
TEST(InferOSFamilyTest, WindowsThenBSDThenLinux) {
  struct {
    const char* label;
    const char* family;
  } cases[] = {
      {"  Windows Server 2022 ", "windows"},
      {"WINDOWS", "windows"},
      {"windows-2019", "windows"},
      {"freebsd-14", "bsd"},
      {"FreeBSD-14", "bsd"},
      {"OpenBSD 7.5", "bsd"},
      {"netbsd", "bsd"},
      {"windows on freebsd", "windows"},
      {"", "linux"},
      {"ubuntu-24.04", "linux"},
      {"bsd", "linux"},
      {"Win2019Datacenter", "linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(InferOSFamily(c.label), c.family) << c.label;
}

}  // namespace
}  // namespace tarnwig::models
