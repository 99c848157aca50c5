/*
 * Checks the Hetzner JSON readers against edge cases of their input. The first test places a large
 * set of JSON fragments at several spots in a server list and compares each verdict of the reader
 * with nlohmann::json::accept. The other tests fix the whole-document shapes and the value each
 * Server field reads as. They also fix how out-of-range sizes and prices of server types turn into
 * zero, how an offer's architecture is chosen, and that a list holding non-objects fails. Each
 * table-driven test loops over its cases and tags every expectation with the case, so a failure
 * names it.
 */
#include "internal/cloud/hetzner/hetzner_parse.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarnwig::cloud::hetzner {
namespace {

// The server list reader accepts exactly the JSON nlohmann accepts, wherever the value
// stands: in a field it reads (string, number or object), in one it skips, as a list
// element or as the whole document.
TEST(ParseServersTest, AcceptsWhatNlohmannAccepts) {
  // Here 100000 nested arrays are closed exactly, which nlohmann accepts, so the reader must get
  // through this depth without failing or overflowing its stack. A reader that recursed once per
  // level would be at risk here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The same depth with one bracket left open, which makes it invalid JSON.
  const std::string deepOpen = std::string(100000, '[') + std::string(99999, ']');
  // 50000 single-key objects nest around the number 1. The values list below also uses a copy cut
  // by its last '}' as an invalid twin.
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "{\"a\":";
    return s + "1" + std::string(50000, '}');
  }();
  const std::vector<std::string> values = {
      // strings and escapes
      R"("plain")", R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u00e9\u20AC")", R"("\uD83D\uDE00")", R"("\u0000")",
      R"("\uD83D")", R"("\uD83Dx")", R"("\uD83D\u0041")", R"("\uDE00")", R"("\u12")", R"("\u12G4")", R"("\x")",
      "\"a\tb\"", "\"a\nb\"", "\"\x7f\"", R"("unterminated)", R"("\)",
      // UTF-8 in strings
      "\"caf\xC3\xA9\"", "\"\xF0\x9F\x98\x80\"", "\"\xEF\xBF\xBF\"", "\"\xC3\"", "\"\xC0\x80\"", "\"\xC1\xBF\"",
      "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"", "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"", "\"\x80\"", "\"\xE2\x82\"",
      // the same deep inside longer strings, where plain bytes are passed over in blocks
      "\"a longer plain string\tthen a raw tab and more\"",
      "\"a longer plain string\x01"
      "and more text\"",
      "\"a longer plain string \xC3\xA9 and more text\"", "\"a longer plain string \xC3 and more text\"",
      "\"a longer plain string \x85 and more text\"", "\"a longer plain string \xED\xA0\x80 and more text\"",
      "\"a longer plain string \\uDE00 and more text\"",
      // numbers
      "0", "-0", "-0.0", "7", "-7", "2.5", "1e5", "1E+5", "1e-5", "01", "-01", "1.", ".5", "1e", "1e+", "-", "+1",
      "1e400", "-1e400", "1e-400", "2e-324", "18446744073709551615", "18446744073709551616", "-9223372036854775809",
      "1" + std::string(400, '0'), "1" + std::string(400, '0') + ".5", "0x10", "NaN",
      // literals and containers
      "true", "false", "null", "tru", "nul", "falsey", "[]", "{}", "[1,2]", "[1,]", "[,1]", "[1 2]", R"({"a":1})",
      R"({"a" 1})", R"({"a":1,})", R"({1:2})", R"({"a":1 "b":2})", R"([{"a":[{"b":{}}]}])", "[", "{", R"({"a":)", deep,
      deepOpen, deepObject, deepObject.substr(0, deepObject.size() - 1)};
  // Each pair wraps a value in one spot. The spots are a field the server reader takes (name, id,
  // server_type), the nested image name, a field it skips, a bare list element, the middle element
  // between two objects, and, with empty wrappers, the whole document.
  const std::vector<std::pair<std::string, std::string>> places = {
      {"[{\"name\":", "}]"},  {"[{\"id\":", "}]"}, {"[{\"server_type\":", "}]"},   {"[{\"image\":{\"name\":", "}}]"},
      {"[{\"other\":", "}]"}, {"[", "]"},          {"[{\"name\":\"a\"},", ",{}]"}, {"", ""},
  };
  for (const auto& v : values) {
    for (const auto& [before, after] : places) {
      const std::string doc = before + v + after;
      // nlohmann's accept serves as the oracle: a document counts as valid exactly when it returns
      // true.
      const bool valid = nlohmann::json::accept(doc);
      auto r = ParseServers(doc);
      // Documents built from the deep values run to about 200000 bytes, so only their first 80 go
      // into a failure message.
      const std::string shown = doc.size() > 80 ? doc.substr(0, 80) + "..." : doc;
      // A valid document may still fail for another reason, such as a top level that is not an
      // array or an element that is not an object. So only the "invalid JSON" error is ruled out
      // here. An invalid document must fail with exactly that message.
      if (valid) {
        EXPECT_TRUE(r || r.error().what() != std::string("invalid JSON")) << shown;
      } else {
        ASSERT_FALSE(r.has_value()) << shown;
        EXPECT_EQ(r.error().what(), std::string("invalid JSON")) << shown;
      }
    }
  }
}

// The empty string has its own message, while whitespace alone is invalid JSON. "null", with or
// without whitespace around it, is an empty list. A full UTF-8 byte order mark is skipped, but a
// cut-off one is not. Anything after the array fails, and any value that is not an array fails
// with an error naming its JSON type.
TEST(ParseServersTest, WholeDocumentShapes) {
  struct Case {
    std::string doc;
    std::string error;  // empty: an empty list
  } cases[] = {
      {"", "empty output"},
      {" \n\t", "invalid JSON"},
      {"null", ""},
      {" null \n", ""},
      {"\xEF\xBB\xBF[]", ""},
      {"\xEF\xBB[]", "invalid JSON"},
      {"[] []", "invalid JSON"},
      {"[] x", "invalid JSON"},
      {"{\"servers\": []}", "expected a JSON array, got object"},
      {"\"text\"", "expected a JSON array, got string"},
      {"false", "expected a JSON array, got boolean"},
      {"-3.5", "expected a JSON array, got number"},
      {"{\"servers\": [", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto r = ParseServers(c.doc);
    // An empty expected error marks a case that must give an empty list.
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.doc << ": " << r.error().what();
      EXPECT_TRUE(r->empty()) << c.doc;
    } else {
      ASSERT_FALSE(r.has_value()) << c.doc;
      EXPECT_EQ(r.error().what(), c.error) << c.doc;
    }
  }
}

// What one listed server reads as: escapes decoded, numbers of any JSON form, a field of
// the wrong type as absent, a repeated key replacing the earlier one, and same-named
// fields of other objects left alone.
TEST(ParseServersTest, FieldValues) {
  struct Case {
    const char* name;
    std::string element;
    // The expected Server sets only the fields the case names. Every other field must stay at its
    // default: 0 for numbers, empty for text.
    Server want;
  } cases[] = {
      {"escapes",
       R"({"name":"a\"b\\c\/d\u00e9\u20ac\uD83D\uDE00\n"})",
       {.name = "a\"b\\c/d\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"}},
      {"raw UTF-8 kept",
       "{\"name\":\"M\xC3\xBCnchen and the rest of a long name\"}",
       {.name = "M\xC3\xBCnchen and the rest of a long name"}},
      {"escape in a long string",
       R"({"name":"a long plain prefix\u0021 then \"quoted\" words"})",
       {.name = "a long plain prefix! then \"quoted\" words"}},
      {"escaped key",
       R"({"n\u0061me":"web","l\u0061bels":{"Managed\u0042y":"TARNWIG"}})",
       {.name = "web", .managedBy = "TARNWIG"}},
      {"NUL escape", R"({"name":"a\u0000b"})", {.name = std::string("a\0b", 3)}},
      {"integer forms", R"({"id":-3,"server_type":{"cores":2.9,"memory":4}})", {.id = -3, .cores = 2, .memory = 4}},
      {"float forms", R"({"id":1e3,"server_type":{"cores":-0,"memory":0.5e1}})", {.id = 1000, .memory = 5}},
      {"id beyond int64", R"({"id":18446744073709551615})", {}},
      {"id beyond every integer", R"({"id":1e19})", {}},
      {"tiny float", R"({"server_type":{"memory":1e-400}})", {}},
      {"sizes out of range are unknown", R"({"server_type":{"cores":-2,"memory":1e20}})", {}},
      {"negative memory is unknown", R"({"server_type":{"cores":9000000000,"memory":-4}})", {}},
      {"numbers as text are absent", R"({"id":"7","server_type":{"cores":"2","memory":"4.0"}})", {}},
      {"wrong types", R"({"name":5,"status":null,"public_net":[],"datacenter":"x","image":null,"labels":[1]})", {}},
      {"repeated keys", R"({"name":"a","name":"b","status":"off","status":7})", {.name = "b"}},
      {"repeated object replaces it whole",
       R"({"server_type":{"name":"cx22","cores":2},"server_type":{"memory":8},
           "datacenter":{"location":{"name":"nbg1","city":"N"}},"datacenter":{"location":{"city":"F"}}})",
       {.memory = 8, .city = "F"}},
      {"same names elsewhere are not the fields",
       R"({"server_type":{"prices":[{"name":"wrong","location":"fsn1"}],"name":"cx22"},
           "datacenter":{"name":"nbg1-dc3","location":{"id":2,"name":"nbg1","city":"Nuremberg"}},
           "public_net":{"ipv6":{"ip":"2001:db8::/64"},"ipv4":{"ip":"203.0.113.10"}},
           "image":{"id":1,"name":"ubuntu-24.04","labels":{"ManagedBy":"TARNWIG"}},"labels":{"other":"x"}})",
       {.ipv4 = "203.0.113.10", .typeName = "cx22", .location = "nbg1", .city = "Nuremberg", .image = "ubuntu-24.04"}},
      {"deep unknown field",
       R"({"extra":)" + std::string(20000, '[') + std::string(20000, ']') + R"(,"name":"n"})",
       {.name = "n"}},
  };
  // Each case is wrapped as the sole element of a list, so exactly one Server must come back. All
  // twelve of its fields are then compared with the wanted value.
  for (const auto& c : cases) {
    auto r = ParseServers("[" + c.element + "]");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().what();
    ASSERT_EQ(r->size(), 1u) << c.name;
    const Server& s = r->front();
    const Server& w = c.want;
    EXPECT_EQ(s.id, w.id) << c.name;
    EXPECT_EQ(s.name, w.name) << c.name;
    EXPECT_EQ(s.status, w.status) << c.name;
    EXPECT_EQ(s.ipv4, w.ipv4) << c.name;
    EXPECT_EQ(s.typeName, w.typeName) << c.name;
    EXPECT_EQ(s.cores, w.cores) << c.name;
    // Memory is compared as a double, since cases write it as 4, 0.5e1 and the like.
    EXPECT_DOUBLE_EQ(s.memory, w.memory) << c.name;
    EXPECT_EQ(s.location, w.location) << c.name;
    EXPECT_EQ(s.city, w.city) << c.name;
    EXPECT_EQ(s.image, w.image) << c.name;
    EXPECT_EQ(s.managedBy, w.managedBy) << c.name;
    EXPECT_EQ(s.created, w.created) << c.name;
  }
}

// Garbage sizes and prices (negative, beyond any machine) read as unknown, never as a
// figure that overflows a formatter.
TEST(ParseOffersTest, SizesAndPricesOutOfRangeAreUnknown) {
  // The list has two types. "bad" has negative cores, huge memory and disk, unusable fsn1 prices
  // and a usable nbg1 entry. "worse" has sane sizes, but in fsn1 a negative hourly price and a
  // huge monthly one.
  const std::string types = R"([
    {"name":"bad","cores":-1,"memory":1e20,"disk":5000000,"architecture":"x86",
     "prices":[{"location":"fsn1","price_hourly":{"gross":"1e20"},"price_monthly":{"gross":"-3"}},
               {"location":"nbg1","price_hourly":{"gross":"0.01"},"price_monthly":{"gross":"4.5"}}]},
    {"name":"worse","cores":2,"memory":4,"disk":40,
     "prices":[{"location":"fsn1","price_hourly":{"gross":"-0.5"},"price_monthly":{"gross":"1e300"}}]}])";
  // Both types have an fsn1 price entry, so both are offered there. Every figure of "bad" and the
  // hourly price of "worse" still read as 0.
  auto offers = ParseOffers(types, "fsn1", models::Region{});
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  ASSERT_EQ(offers->size(), 2u);
  EXPECT_EQ((*offers)[0].VCPU, 0);
  EXPECT_EQ((*offers)[0].RAMGb, 0);
  EXPECT_EQ((*offers)[0].DiskGb, 0);
  EXPECT_EQ((*offers)[0].PricePerHour, 0);
  EXPECT_EQ((*offers)[1].VCPU, 2);
  EXPECT_EQ((*offers)[1].PricePerHour, 0);
  // Over the same list, ParseTypePrices keeps only "bad", with its one usable monthly price,
  // nbg1's 4.5. "worse" has no usable price at all, so it gets no entry.
  auto prices = ParseTypePrices(types);
  ASSERT_TRUE(prices.has_value());
  ASSERT_EQ(prices->size(), 1u) << "a type without one usable price has none";
  EXPECT_EQ(prices->at("bad").monthly, (std::vector<std::pair<std::string, double>>{{"nbg1", 4.5}}));
}

// The listed "architecture" decides where it is printed; hcloud 1.30 prints none, and then
// the type's family does.
TEST(ParseOffersTest, ArchitectureFromTheFieldElseTheFamily) {
  struct Case {
    const char* type;  // members besides the price
    const char* arch;
  } cases[] = {
      {R"("name":"cax11")", "arm"},
      {R"("name":"CAX31")", "arm"},
      {R"("name":"cx22")", "x86"},
      {R"("name":"ccx13")", "x86"},
      {R"("name":"cax21","architecture":"")", "arm"},
      {R"("name":"cax41","architecture":"x86")", "x86"},
      {R"("name":"cpx11","architecture":"arm")", "arm"},
      {R"("name":"cx32","architecture":"ARM64")", "arm"},
  };
  // Each type gets one bare fsn1 price entry, so ParseOffers yields exactly one offer whose Arch
  // is checked. The cases show that a missing or empty architecture falls back to the name, where
  // cax in any case means arm. A present architecture wins even against the family, and "ARM64"
  // counts as arm.
  for (const auto& c : cases) {
    const std::string types = std::string("[{") + c.type + R"(,"prices":[{"location":"fsn1"}]}])";
    auto offers = ParseOffers(types, "fsn1", models::Region{});
    ASSERT_TRUE(offers.has_value()) << c.type << ": " << offers.error().what();
    ASSERT_EQ(offers->size(), 1u) << c.type;
    EXPECT_EQ(offers->front().Arch, c.arch) << c.type;
  }
}

// A list that holds anything but servers is no server list, whatever servers it holds too.
TEST(ParseServersTest, ElementsThatAreNotObjectsFailTheList) {
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      {R"([1, "x", [[]]])", "expected a list of objects, found number"},
      {R"([{"name":"a"}, [{"name":"inner"}], {"name":"b"}])", "expected a list of objects, found array"},
      {R"([{"name":"a"}, null])", "expected a list of objects, found null"},
  };
  // The error names the JSON type of the first non-object met: a number in the first document,
  // then an array even though objects surround it, then a trailing null.
  for (const auto& c : cases) {
    auto r = ParseServers(c.doc);
    // r->size() is only evaluated when the assertion fails, which is exactly when r holds a value.
    ASSERT_FALSE(r.has_value()) << c.doc << ": " << r->size() << " servers";
    EXPECT_EQ(r.error().what(), std::string(c.error)) << c.doc;
  }
  // Objects lacking every known field still count as servers: the empty object yields a default
  // Server.
  auto objects = ParseServers(R"([{}, {"name":"b"}])");
  ASSERT_TRUE(objects.has_value()) << objects.error().what();
  EXPECT_EQ(objects->size(), 2u) << "a server lacking fields is still a server";
}

}  // namespace
}  // namespace tarnwig::cloud::hetzner
