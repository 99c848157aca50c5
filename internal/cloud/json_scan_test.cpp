/*
 * Checks Scanner against nlohmann::json as the reference. Whole documents must be accepted or
 * refused alike, and long strings must decode to the same text wherever their special byte falls.
 * The field and list readers must take their own type and skip others. Where success is expected,
 * each test also checks that only whitespace is left after the value.
 */
#include "internal/cloud/json_scan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarnwig::cloud::json {
namespace {

// Skipping a whole document succeeds exactly when nlohmann accepts it.
TEST(ScannerTest, SkipValueAcceptsWhatNlohmannAccepts) {
  // Valid documents are mixed with near misses: leading zeros, missing digits, bad escapes, raw
  // control bytes, trailing commas, unbalanced nesting and truncated words.
  const char* docs[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "1.5e3",
      "-12",
      "1e400",
      "01",
      "1.",
      "-",
      ".5",
      "+1",
      R"("a\u00e9\ud83d\ude00\n")",
      R"("\ud83d")",
      R"("\x")",
      "\"\x01\"",
      "\"\xC3\xA9\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      R"({"a": [1, {"b": null}], "c": {}})",
      R"({"a" 1})",
      R"({"a": 1,})",
      "[1, 2]",
      "[1 2]",
      "[[[[[]]]]]",
      "[[[]]",
      "\xEF\xBB\xBF[]",
      "tru",
      "nul",
      "",
      R"({"a": {"b": {"c": [true, false, null]}}})",
      "[1e-400]",
      "18446744073709551616",
  };
  for (const char* doc : docs) {
    std::string_view text(doc);
    Scanner sc(text);
    // SkipValue stops after one value, so for the whole document to count, only whitespace may
    // follow it.
    bool ok = sc.SkipValue() && (sc.Ws(), sc.AtEnd());
    EXPECT_EQ(ok, nlohmann::json::accept(text)) << doc;
  }
}

// Long strings are scanned in blocks: whatever the special byte's position, a string reads
// as nlohmann reads it and is refused where nlohmann refuses it.
TEST(ScannerTest, LongStringsReadAsNlohmannReadsThem) {
  const char* specials[] = {"\\n", "\\u00e9", "\xC3\xA9", "\xE2\x82\xAC", "\x01", "\x7F", "\xFF", "\xC3"};
  for (const char* special : specials) {
    // Each document is 42 bytes plus the special, more than the 32 that String's inline path
    // needs. Moving the special from offset 1 to 40 takes it across the 16-byte, 8-byte and
    // byte-at-a-time stages of SkipPlain.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string doc = "\"" + std::string(at, 'a') + special + std::string(40 - at, 'b') + "\"";
      Scanner sc(doc);
      std::string got;
      bool ok = sc.Str(got) && (sc.Ws(), sc.AtEnd());
      // ASSERT stops at the first disagreement, so one bad position does not flood the output.
      ASSERT_EQ(ok, nlohmann::json::accept(doc)) << doc;
      if (ok) {
        EXPECT_EQ(got, nlohmann::json::parse(doc).get<std::string>()) << doc;
      }
    }
  }
}

TEST(ScannerTest, FieldReadersTakeTheirTypeAndSkipOthers) {
  Scanner sc(R"({"s": "a\"b", "i": -5, "u": 18446744073709551615, "f": 2.75, "n": 3, "o": {"k": "v", "x": [1]},
                 "wrong": [1, "2"], "si": "7"})");
  std::string s, k, wrong, si;
  // Each target starts at 1, so a reader that sets 0 can be told apart from one that leaves its
  // target untouched.
  std::int64_t i = 1, u = 1, f = 1, siInt = 1;
  double n = 1;
  bool ok = sc.Members([&](std::string_view key) {
    if (key == "s") return sc.Str(s);
    if (key == "i") return sc.Int(i);
    if (key == "u") return sc.Int(u);
    if (key == "f") return sc.Int(f);
    if (key == "n") return sc.Num(n);
    // The reset lambda runs before any member is read, so k ending as "v" shows the member was
    // read after the reset.
    if (key == "o")
      return sc.Object([&] { k = "reset"; },
                       [&](std::string_view k2) { return k2 == "k" ? sc.Str(k) : sc.SkipValue(); });
    if (key == "wrong") return sc.Str(wrong);
    if (key == "si") return sc.Int(siInt);
    return sc.SkipValue();
  });
  ASSERT_TRUE(ok);
  EXPECT_TRUE((sc.Ws(), sc.AtEnd()));
  EXPECT_EQ(s, "a\"b");
  EXPECT_EQ(i, -5);
  EXPECT_EQ(u, 0);  // above the signed range
  EXPECT_EQ(f, 2);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(k, "v");
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(siInt, 0);  // text is no number
}

TEST(ScannerTest, ABadValueInsideAFieldFailsTheRead) {
  // Each document fails in a different place: an unterminated string, an overflowing number, an
  // unfinished nested array, and a missing colon.
  for (const char* doc : {R"({"s": "a)", R"({"i": 1e999})", R"({"o": {"k": [}})", R"({"s" "x"})"}) {
    Scanner sc(doc);
    std::string s;
    std::int64_t i;
    bool ok = sc.Members([&](std::string_view key) {
      if (key == "s") return sc.Str(s);
      if (key == "i") return sc.Int(i);
      return sc.SkipValue();
    });
    EXPECT_FALSE(ok) << doc;
  }
}

// The list readers every adapter uses: strict where a list must be, tolerant in a field.
TEST(ScannerTest, ListReaders) {
  struct Case {
    const char* doc;
    bool ok;
    std::vector<std::string> texts;  // what Strings keeps
  } cases[] = {
      {R"(["a", 1, "b", null, {"x": "c"}, ["d"]])", true, {"a", "b"}},
      {"[]", true, {}},
      {R"({"not": "a list"})", true, {}},  // another type counts as absent
      {"null", true, {}},
      {R"(["a",])", false, {"a"}},
      {R"(["a" "b"])", false, {"a"}},
      {R"(["a")", false, {"a"}},
      {R"([1, {"k": ]}])", false, {}},
  };
  for (const auto& c : cases) {
    Scanner sc(c.doc);
    // "stale" shows that Strings clears out first; the failing cases show that strings read before
    // the error are kept.
    std::vector<std::string> out{"stale"};
    EXPECT_EQ(sc.Strings(out), c.ok) << c.doc;
    if (c.ok) {
      EXPECT_TRUE((sc.Ws(), sc.AtEnd())) << c.doc;
    }
    EXPECT_EQ(out, c.texts) << c.doc;
  }
  // Elements wants a list at the cursor and hands each element its index.
  Scanner notList(R"({"a": 1})");
  EXPECT_FALSE(notList.Elements([] { return true; }));
  Scanner nested("[[1, 2], [], [3]]");
  std::vector<std::pair<std::size_t, std::int64_t>> seen;
  // The outer callback receives the index. The empty second array adds nothing, so the third
  // array's 3 is paired with index 2.
  ASSERT_TRUE(nested.Elements([&](std::size_t i) {
    return nested.Array([&] {
      std::int64_t v = 0;
      if (!nested.Int(v)) return false;
      seen.emplace_back(i, v);
      return true;
    });
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, 1}, {0, 2}, {2, 3}}));
}

}  // namespace
}  // namespace tarnwig::cloud::json
