/*
 * Tests the lenient readers against one mixed object, then a table of values read both as integers
 * and as floats, then whole documents through ParseArray, ParseObject and TextList with their
 * exact error messages.
 */
#include "internal/cloud/json_values.hpp"

#include <gtest/gtest.h>

namespace tarnwig::cloud::json {
namespace {

using nlohmann::json;

TEST(JSONValuesTest, LenientFieldReaders) {
  const json j = json::parse(R"({"s": "x", "i": 7, "big": 18446744073709551615, "f": 2.9, "neg": -3,
                                "null": null, "text": "12", "arr": [1]})");
  EXPECT_TRUE(Field(j, "missing").is_null());
  // Field on an array gives null instead of looking inside it.
  EXPECT_TRUE(Field(json::array(), "s").is_null());
  EXPECT_EQ(Str(j, "s"), "x");
  EXPECT_EQ(Str(j, "i"), "");
  EXPECT_EQ(Str(j, "null"), "");
  EXPECT_EQ(Int(j, "i"), 7);
  EXPECT_EQ(Int(j, "neg"), -3);
  // 2.9 is truncated toward zero, not rounded.
  EXPECT_EQ(Int(j, "f"), 2);
  EXPECT_EQ(Int(j, "big"), 0);   // out of range
  EXPECT_EQ(Int(j, "text"), 0);  // a number written as text is no number here
  EXPECT_EQ(Int(j, "arr"), 0);
  EXPECT_DOUBLE_EQ(Num(j, "f"), 2.9);
  EXPECT_DOUBLE_EQ(Num(j, "i"), 7);
  EXPECT_EQ(Num(j, "text"), 0);
  EXPECT_EQ(Num(json(), "f"), 0);
}

TEST(JSONValuesTest, NumbersFromAny) {
  struct Case {
    json v;
    std::optional<std::int64_t> i;
    std::optional<double> d;
  };
  // Each row is a value, then what IntFromAny and FloatFromAny must give: "0.0100" is no whole
  // number, a 20-digit text overflows int64 but reads as 1e20 for a double, and true and null are
  // neither.
  const Case cases[] = {
      {json(5), 5, 5.0},
      {json(2.5), 2, 2.5},
      {json("42"), 42, 42.0},
      {json("0.0100"), std::nullopt, 0.01},
      {json("-7"), -7, -7.0},
      {json(""), std::nullopt, std::nullopt},
      {json(" 1"), std::nullopt, std::nullopt},
      {json("1x"), std::nullopt, std::nullopt},
      {json("inf"), std::nullopt, std::nullopt},
      {json("99999999999999999999"), std::nullopt, 1e20},
      {json(true), std::nullopt, std::nullopt},
      {json(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntFromAny(c.v), c.i) << c.v.dump();
    EXPECT_EQ(FloatFromAny(c.v), c.d) << c.v.dump();
  }
}

TEST(JSONValuesTest, WholeDocuments) {
  // null reads as an empty array here, while ParseObject rejects it.
  EXPECT_EQ(ParseArray("null").value(), json::array());
  EXPECT_EQ(ParseArray(" [1, {}] ").value().size(), 2u);
  EXPECT_EQ(ParseArray("").error().what(), "empty output");
  EXPECT_EQ(ParseArray("[1,").error().what(), "invalid JSON");
  EXPECT_EQ(ParseArray("{}").error().what(), "expected a JSON array, got object");
  EXPECT_EQ(ParseObject(R"({"a": 1})").value()["a"], 1);
  EXPECT_EQ(ParseObject("null").error().what(), "expected a JSON object, got null");
  EXPECT_EQ(ParseObject("[]").error().what(), "expected a JSON object, got array");
  EXPECT_EQ(ParseObject("").error().what(), "empty output");
  EXPECT_EQ(TextList(R"(["a", "b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(TextList("[]"), std::vector<std::string>{});
  // TextList gives nullopt alike for mixed arrays, objects, null, truncated and empty input.
  for (const char* notTexts : {R"(["a", 1])", "{}", "null", "[", ""}) EXPECT_FALSE(TextList(notTexts)) << notTexts;
}

}  // namespace
}  // namespace tarnwig::cloud::json
