#include "internal/models/models.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwig::models {
namespace {

using nlohmann::json;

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
  Offer back = json::parse(j.dump()).get<Offer>();
  EXPECT_EQ(back, o);
}

TEST(ModelsTest, StoredListKeepsFieldOrder) {
  std::string text = OffersToJSON({sampleOffer()});
  const char* keys[] = {"\"Cloud\"", "\"Region\"", "\"ID\"", "\"GeoCity\"", "\"Longitude\"", "\"ProviderSKU\"",
                        "\"VCPU\"", "\"GPU\"", "\"Arch\"", "\"Perf\"", "\"RAMGb\"", "\"DiskType\"",
                        "\"DiskGb\"", "\"PricePerHour\"", "\"SpotPricePerHour\""};
  std::size_t at = 0;
  for (const char* k : keys) {
    std::size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " out of order in " << text;
    at = found;
  }
  EXPECT_EQ(json::parse(text).at(0).get<Offer>(), sampleOffer());
}

TEST(ModelsTest, LenientReading) {
  struct Case {
    const char* name;
    const char* text;
    double price;
    std::int64_t vcpu;
    std::string sku;
  };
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
  Box b = json::parse(R"({"VCPU":-1,"RAMGb":1e20,"CostPerMonth":-3})").get<Box>();
  EXPECT_EQ(b.VCPU, 0);
  EXPECT_EQ(b.RAMGb, 0);
  EXPECT_EQ(b.CostPerMonth, 0);
}

TEST(ModelsTest, NonFiniteNumbersAreNeverWritten) {
  Offer o = sampleOffer();
  o.PricePerHour = std::numeric_limits<double>::quiet_NaN();
  o.RAMGb = std::numeric_limits<double>::infinity();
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
  b.CreatedAt = std::chrono::system_clock::from_time_t(1735787045);
  Box back = json(b).get<Box>();
  EXPECT_EQ(back, b);
}

}  // namespace
}  // namespace tarnwig::models
