/*
 * Tests for the Vultr adapter's readers and text rules. Each test feeds a fixture file or an
 * inline tool answer to one function and compares the result field by field or as exact text. Two
 * tests check functions against each other: ScanInstances must hand on exactly what ParseInstances
 * keeps, and parseVultrAPIKey must read back what WithAPIKeyLine writes. The tests in the second
 * namespace cover error classification and the user texts built from it.
 */
#include "internal/cloud/vultr/vultr_parse.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnwig::cloud::vultr {
namespace {

// Reads a whole fixture from tests/fixtures/vultr under the TARNWIG_SOURCE_DIR path, as raw bytes.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNWIG_SOURCE_DIR) + "/tests/fixtures/vultr/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture's four instances each reach a different row of BoxStates, and they also carry the
// edge cases: null tags, a text "ram", a fractional vcpu and an unreadable creation time.
TEST(VultrParse, InstancesToBoxes) {
  auto page = ParseInstances(Fixture("instances.json"));
  ASSERT_TRUE(page.has_value()) << page.error().what();
  ASSERT_EQ(page->items.size(), 4u);
  EXPECT_EQ(page->next, "");
  // Only two plans are priced, so an instance on any other plan gets cost 0, as the third instance
  // shows.
  const std::map<std::string, double> prices{{"vc2-1c-1gb", 5}, {"vc2-2c-4gb", 20}};
  const models::TimePoint now = std::chrono::system_clock::now();

  auto web = InstanceToBox(page->items[0], prices, now);
  EXPECT_EQ(web.ID, "cb676a46-66fd-4dfb-b839-443f2e6c0b60");
  EXPECT_EQ(web.Name, "web-vultr");
  // The box carries only the bare region code, under both id and name, with no city and zero
  // coordinates.
  EXPECT_EQ(web.Region, (models::Region{"ewr", "vultr", "ewr", "", 0, 0}));
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.SSHUser, "root");
  EXPECT_EQ(web.OSFamily, "linux");
  EXPECT_EQ(web.VCPU, 1);
  EXPECT_DOUBLE_EQ(web.RAMGb, 1.0);
  EXPECT_DOUBLE_EQ(web.CostPerMonth, 5);
  // LastUpdatedAt is the `now` passed in, not a value from the answer, so the two compare exactly.
  EXPECT_EQ(web.LastUpdatedAt, now);
  EXPECT_EQ(web.CreatedAt, std::chrono::sys_days(std::chrono::year(2026) / 10 / 10) + std::chrono::hours(1) +
                               std::chrono::minutes(56) + std::chrono::seconds(20));

  // The second instance covers the stopped and windows rows, and a name that holds markup.
  auto db = InstanceToBox(page->items[1], prices, now);
  EXPECT_EQ(db.State, "stopped");
  EXPECT_EQ(db.PowerState, "off");
  EXPECT_EQ(db.OSFamily, "windows");
  EXPECT_EQ(db.SSHUser, "");            // tags null
  EXPECT_EQ(db.Name, "db-[red]vultr");  // carried as it is; the screens escape it
  EXPECT_EQ(db.CreatedAt, std::chrono::sys_days(std::chrono::year(2026) / 9 / 14) + std::chrono::hours(13) +
                              std::chrono::minutes(22) + std::chrono::seconds(20));

  // The third instance has members of the wrong type, and they read as absent rather than failing
  // the page.
  auto lab = InstanceToBox(page->items[2], prices, now);
  EXPECT_EQ(lab.State, "creating");
  EXPECT_EQ(lab.PowerState, "off");
  EXPECT_EQ(lab.SSHUser, "");      // "tarnwig" in lower case is not the mark
  EXPECT_DOUBLE_EQ(lab.RAMGb, 0);  // "ram" written as text reads as missing
  EXPECT_EQ(lab.VCPU, 1);          // a fraction is cut off
  // A creation time that does not parse leaves the zero TimePoint.
  EXPECT_EQ(lab.CreatedAt, models::TimePoint{});
  EXPECT_DOUBLE_EQ(lab.CostPerMonth, 0);  // plan not priced

  // A status that no row of BoxStates maps still gives a box, and the tag that sets SSHUser still
  // applies.
  auto odd = InstanceToBox(page->items[3], prices, now);
  EXPECT_EQ(odd.State, "unknown");
  EXPECT_EQ(odd.SSHUser, "root");
}

// The six rows cover the mapping. Only "active" with power "running" is on. "active" with any
// other power, even empty, and "suspended" are stopped. "pending" is creating whatever the power
// is. Any other status is unknown. Every row but the first is off.
TEST(VultrParse, BoxStates) {
  struct Case {
    const char* status;
    const char* power;
    const char* state;
    const char* powerState;
  } cases[] = {
      {"active", "running", "running", "on"},     {"active", "stopped", "stopped", "off"},
      {"active", "", "stopped", "off"},           {"pending", "running", "creating", "off"},
      {"suspended", "running", "stopped", "off"}, {"resizing", "running", "unknown", "off"},
  };
  for (const auto& c : cases) {
    auto [state, power] = BoxStates(c.status, c.power);
    EXPECT_EQ(state, c.state) << c.status << "/" << c.power;
    EXPECT_EQ(power, c.powerState) << c.status << "/" << c.power;
  }
}

// Each case either fails with an exact error text or succeeds with a count of items, so rewording
// a parser message breaks this test. The cases tell apart a null list member, a missing one and
// one of the wrong type. They show that a list mixing objects with other values fails as a whole.
// They also show that warning text before the object is skipped even when it has no line end or
// itself holds braces.
TEST(VultrParse, BadAnswers) {
  struct Case {
    const char* name;
    std::string out;
    std::string error;  // empty: success
    size_t items;
  } cases[] = {
      {"empty", "", "empty output", 0},
      {"blank", " \n", "empty output", 0},
      {"null", "null", "invalid JSON", 0},
      {"list member null", R"({"instances": null})", "expected a list in \"instances\", got null", 0},
      {"no list member", R"({"meta": {}})", "the answer has no \"instances\" list", 0},
      {"list member wrong type", R"({"instances": {"id": "x"}})", "expected a list in \"instances\", got object", 0},
      {"truncated", R"({"instances": [{"id": "a"}, {"id": "b"})", "invalid JSON", 0},
      {"truncated after a warning",
       "Error reading in config file (/h/.vultr-cli.yaml) : yaml: bad{\n    \"instances\": [\n        {\"id\": \"a\"}",
       "invalid JSON", 0},
      {"not only objects", R"({"instances": [{"id": "a"}, "x", 1]})",
       "expected a list of objects in \"instances\", found string", 0},
      {"warning without a line end",
       "Error reading in config file (/h/.vultr-cli.yaml) : While parsing config: yaml: line 1: could not find "
       "expected ':'{\n    \"instances\": [{\"id\": \"a\"}]\n}\n",
       "", 1},
      {"older warning on its own line", "Error Reading in file: /h/.vultr-cli.yaml\n{\"instances\": [{\"id\": \"a\"}]}",
       "", 1},
      {"warning naming a brace",
       "Error reading in config file (/h/{x}.yaml) : yaml: found '{'\n{\"instances\": [{\"id\": \"a\"}]}", "", 1},
  };
  for (const auto& c : cases) {
    auto page = ParseInstances(c.out);
    // An empty expected error marks a case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(page.has_value()) << c.name << ": " << page.error().what();
      EXPECT_EQ(page->items.size(), c.items) << c.name;
    } else {
      ASSERT_FALSE(page.has_value()) << c.name;
      // what() is compared whole, including the quoted member name and the type found.
      EXPECT_EQ(page.error().what(), c.error) << c.name;
    }
  }
}

// Read one by one into one reused object, a page hands on what the list reader keeps: no
// instance from a reading that was dropped, no member left over from the instance before.
TEST(VultrParse, InstancesReadOneByOneAreThoseOfTheList) {
  // The warning itself holds a brace, so the first "{" of the text is not where the answer starts.
  const std::string warning = "Error reading in config file (/h/{x}.yaml) : yaml: found '{'\n";
  // The cases are: a page with a cursor, the same member twice where the later one wins, a reading
  // that breaks off and is followed by a new object, an element with no id, and a truncated answer
  // where both readers must fail.
  const std::string cases[] = {
      R"({"instances": [{"id": "a", "label": "web", "tags": ["TARNWIG"], "ram": 1024}, {"id": "b"}], )"
      R"("meta": {"links": {"next": "c2"}}})",
      // The list twice: the second counts.
      R"({"instances": [{"id": "old"}], "instances": [{"id": "a", "main_ip": "192.0.2.1"}, {"id": "b"}]})",
      // A first reading after the warning fails half-way; the next start is the answer.
      warning + R"({"instances": [{"id": "lost"}, {"id": "also lost"} {"instances": [{"id": "a"}]})",
      warning + R"({"instances": [{"id": "a"}, {"label": "no id"}]})",
      R"({"instances": [{"id": "a"}, {"id": "b"})",
  };
  for (const auto& text : cases) {
    auto page = ParseInstances(text);
    // `handed` copies each instance as it is given, and the restart callback empties it, so it
    // ends holding only what the last reading counted.
    std::vector<Instance> handed;
    auto next = ScanInstances(
        text, [&](const Instance& in) { handed.push_back(in); }, [&] { handed.clear(); });
    // Both readers must fail or succeed together; after a failure nothing else is compared.
    ASSERT_EQ(next.has_value(), page.has_value()) << text;
    if (!page) continue;
    EXPECT_EQ(*next, page->next) << text;
    ASSERT_EQ(handed.size(), page->items.size()) << text;
    for (size_t i = 0; i < handed.size(); ++i) {
      const Instance &got = handed[i], &want = page->items[i];
      // Only these five fields are compared. A member left over from the previous instance in the
      // reused object, such as "b" keeping the "main_ip" of "a", would show up here as a mismatch.
      EXPECT_EQ(std::tie(got.id, got.label, got.mainIP, got.ramMB, got.tags),
                std::tie(want.id, want.label, want.mainIP, want.ramMB, want.tags))
          << text << " #" << i;
    }
  }
}

// A password is found in any case wherever it stands in a long answer.
TEST(VultrParse, MaskPasswordsFindsTheNameAnywhereInALongAnswer) {
  // The filler is all 'p', the first letter of "password", so each name stands right after a run
  // of its own first letter.
  const std::string rows(3000, 'p');
  for (const char* name : {"password", "PASSWORD", "root_Password", "passworD"}) {
    // The name is put at the start, one byte in, the middle, and just before the last filler byte.
    for (size_t at : {size_t{0}, size_t{1}, size_t{1500}, size_t{2999}}) {
      std::string text = rows;
      text.insert(at, std::string(R"({")") + name + R"(": "Rt9pw"})");
      const std::string masked = MaskPasswords(text);
      EXPECT_EQ(masked.find("Rt9pw"), std::string::npos) << name << " at " << at;
      // The member name keeps its case as written; only the value becomes "****".
      EXPECT_NE(masked.find(std::string(name) + R"(": "****")"), std::string::npos) << name << " at " << at;
    }
  }
}

// The cursor is read from meta.links.next whatever "prev" and "total" say, and an empty item list
// is still a page.
TEST(VultrParse, PagingCursor) {
  auto page =
      ParseInstances(R"({"instances": [], "meta": {"total": 900, "links": {"next": "bmV4dF9fNTAw", "prev": ""}}})");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->next, "bmV4dF9fNTAw");
  // The ssh-key printer names its meta "Meta".
  auto keys = ParseSSHKeys(R"({"ssh_keys": [], "Meta": {"links": {"next": "abc"}}})");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->next, "abc");
}

// The fixture's plans give four offers for "ams", one of them from a plan that lists the region as
// "AMS".
TEST(VultrParse, PlansToOffers) {
  auto plans = ParsePlans(Fixture("plans.json"));
  ASSERT_TRUE(plans.has_value()) << plans.error().what();
  // The region record is copied unchanged into each offer.
  const models::Region record{"ams", "vultr", "ams", "Amsterdam", 52.37, 4.9};
  auto offers = PlansToOffers(plans->items, "ams", record);
  ASSERT_EQ(offers.size(), 4u);  // vc2-1c-1gb, vc2-2c-4gb, vhp ("AMS"), voc
  EXPECT_EQ(offers[0].ProviderSKU, "vc2-1c-1gb");
  EXPECT_EQ(offers[0].Region, record);
  EXPECT_EQ(offers[0].Cloud, "vultr");
  EXPECT_EQ(offers[0].Arch, "x86");
  EXPECT_EQ(offers[0].DiskType, "ssd");
  EXPECT_EQ(offers[0].Perf, "shared");
  // The hourly price is the monthly cost over 730: 5 / 730 ≈ 0.00685.
  EXPECT_DOUBLE_EQ(offers[0].PricePerHour, 5.0 / 730.0);
  EXPECT_DOUBLE_EQ(offers[0].DiskGb, 25);
  EXPECT_DOUBLE_EQ(offers[1].RAMGb, 4);
  EXPECT_EQ(offers[2].ProviderSKU, "vhp-1c-1gb-amd");
  EXPECT_EQ(offers[2].Perf, "dedicated");
  EXPECT_EQ(offers[3].ProviderSKU, "voc-g-2c-8gb-50s-amd");
  EXPECT_EQ(offers[3].Perf, "dedicated");
  // Perf depends only on the plan type: "vdc" is dedicated, while "vhf" and the empty type are
  // shared.
  EXPECT_EQ(PerfOfType("vdc"), "dedicated");
  EXPECT_EQ(PerfOfType("vhf"), "shared");
  EXPECT_EQ(PerfOfType(""), "shared");
}

// The OS id is read as an integer, and the region rows keep city and country as the answer gives
// them.
TEST(VultrParse, OSRegionsKeysAndCreated) {
  auto os = ParseOSList(Fixture("os.json"));
  ASSERT_TRUE(os.has_value());
  ASSERT_EQ(os->items.size(), 4u);
  EXPECT_EQ(os->items[0].id, 2284);
  EXPECT_EQ(os->items[0].name, "Ubuntu 24.04 LTS x64");
  auto regions = ParseRegions(Fixture("regions.json"));
  ASSERT_TRUE(regions.has_value());
  EXPECT_EQ(regions->items[1].city, "Amsterdam");
  EXPECT_EQ(regions->items[1].country, "NL");
  auto keys = ParseSSHKeys(Fixture("ssh_keys.json"));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->items[0].name, "laptop");
  // The member named by the caller decides, and the other members of that object are ignored.
  auto id = ParseCreatedID(R"({"firewall_group": {"id": "fw-1", "description": "x"}})", "firewall_group");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "fw-1");
  // A null member is not a failure: it gives the empty id.
  EXPECT_EQ(*ParseCreatedID(R"({"ssh_key": null})", "ssh_key"), "");
  // Text that is not a JSON object fails.
  EXPECT_FALSE(ParseCreatedID("ok", "ssh_key").has_value());
}

// The cases follow YAML scalar rules. A "#" starts a comment only after a blank, so "ABC#123" is
// kept whole. A lone quote inside an unquoted value is kept. Commented lines are skipped. The
// first key line wins even when its value is empty. CRLF line ends are accepted.
TEST(VultrParse, APIKeyLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
  } cases[] = {
      {"plain", "api-key: ABC123\n", "ABC123"},
      {"underscore and double quotes", "api_key: \"ABC123\"\n", "ABC123"},
      {"single quotes", "api-key: 'ABC123'\n", "ABC123"},
      {"quoted with comment", "api-key: \"ABC123\" # work\n", "ABC123"},
      {"unquoted comment", "api-key: ABC123 # work\n", "ABC123"},
      {"hash inside the value", "api-key: ABC#123\n", "ABC#123"},
      {"quote inside the value", "api-key: AB\"C\n", "AB\"C"},
      {"comment line", "# api-key: OLD\napi-key: NEW\n", "NEW"},
      {"first line decides even empty", "api-key:\napi-key: LATER\n", ""},
      {"crlf", "output: json\r\napi-key: ABC123\r\n", "ABC123"},
      {"no key", "output: json\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVultrAPIKey(c.text), c.key) << c.name;
}

// The existing key line is replaced in place. With no key line, a new one is put first, and a text
// without a final line end gains one.
TEST(VultrParse, WithAPIKeyLineKeepsOtherLines) {
  EXPECT_EQ(WithAPIKeyLine("output: json\napi-key: OLD\nconfig: x\n", "NEW"),
            "output: json\napi-key: NEW\nconfig: x\n");
  EXPECT_EQ(WithAPIKeyLine("", "NEW"), "api-key: NEW\n");
  EXPECT_EQ(WithAPIKeyLine("output: json", "NEW"), "api-key: NEW\noutput: json\n");
  // A commented-out key does not count as a key line, so a new line is added and reads back as the
  // key.
  EXPECT_EQ(parseVultrAPIKey(WithAPIKeyLine("# api-key: OLD\n", "NEW")), "NEW");
}

// Up to 4 characters only "****" is shown; "abcde" shows its last four, "bcde".
TEST(VultrParse, MaskKey) {
  EXPECT_EQ(MaskKey(""), "****");
  EXPECT_EQ(MaskKey("abcd"), "****");
  EXPECT_EQ(MaskKey("abcde"), "****bcde");
}

// The value is replaced whatever its type: a string with an escaped quote, a number or null all
// become the quoted "****". The spacing around the colon is kept. Only member names are matched,
// so a value reading "password" stays as it is.
TEST(VultrParse, MaskPasswords) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"create answer", R"({"instance": {"id": "x", "default_password": "Rt9#\"pw", "label": "a"}})",
       R"({"instance": {"id": "x", "default_password": "****", "label": "a"}})"},
      {"indented", "{\n    \"default_password\" :  \"secret\",\n    \"os\": \"u\"\n}",
       "{\n    \"default_password\" :  \"****\",\n    \"os\": \"u\"\n}"},
      {"any case, any value", R"({"Password": 1234, "root_PASSWORD": null})",
       R"({"Password": "****", "root_PASSWORD": "****"})"},
      {"a value naming password is kept", R"({"note": "password"})", R"({"note": "password"})"},
      {"nothing to mask", "plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.in), c.out) << c.name;
}

// A long answer is logged by its head; a password is masked there, and the bytes left out
// are counted after masking.
TEST(VultrParse, MaskedForLogKeepsTheMaskedHead) {
  // The log head is 4096 bytes. "[" plus 5000 x plus "]" is 5002 bytes, so the head is "[" and
  // 4095 x, and 5002 - 4096 = 906 bytes are left out.
  const std::string rows(5000, 'x');
  const std::string secret = R"({"default_password": "Rt9pw"})";
  EXPECT_EQ(MaskedForLog("[" + rows + "]"), "[" + rows.substr(0, 4095) + "... (906 more bytes)");
  // Masking shortens the 29-byte object to 28 bytes. The masked text is 5028 bytes, its head is
  // the object plus 4068 x, and 5028 - 4096 = 932 more bytes are counted.
  EXPECT_EQ(MaskedForLog(secret + rows), R"({"default_password": "****"})" + rows.substr(0, 4096 - 28) + "... (" +
                                             std::to_string(5000 - (4096 - 28)) + " more bytes)");
  // A password past the head is still masked before counting: 904 x plus the 28-byte masked
  // object, so 932 bytes, not 933.
  EXPECT_EQ(MaskedForLog(rows + secret), rows.substr(0, 4096) + "... (" + std::to_string(904 + 28) + " more bytes)");
  // A text under the limit comes back masked with no byte count.
  EXPECT_EQ(MaskedForLog(secret), R"({"default_password": "****"})");
}

// The value after --userdata is shown only by its size: "#!/bin/sh" (9), a newline, "vncpasswd
// s3cret" (16) and a newline make 27 bytes. A --userdata-file path is shown as given.
TEST(VultrParse, ShownArgsHideAnInlineScript) {
  EXPECT_EQ(
      ShownArgs({"instance", "create", "--label", "a", "--userdata", "#!/bin/sh\nvncpasswd s3cret\n", "--os", "1"}),
      "instance create --label a --userdata <script, 27 bytes> --os 1");
  EXPECT_EQ(ShownArgs({"instance", "create", "--userdata-file", "/tmp/x.sh"}),
            "instance create --userdata-file /tmp/x.sh");
  EXPECT_EQ(ShownArgs({}), "");
}

}  // namespace
}  // namespace tarnwig::cloud::vultr

namespace tarnwig::cloud {
namespace {

// Matching ignores case and finds words inside longer text. A text naming both plan and region
// classifies as invalid_plan, and the empty text is unknown.
TEST(VultrErrors, Classify) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"You have reached the monthly fee limit", "quota_exceeded"},
      {"please request a limit increase", "quota_exceeded"},
      {"Insufficient account credit", "insufficient_credit"},
      {"Plan is not available in the selected region.", "invalid_plan"},
      {"Invalid plan and region", "invalid_plan"},
      {"Invalid region.", "invalid_region"},
      {"Invalid os_id.", "invalid_os"},
      {"invalid hostname", "invalid_os"},  // "os" inside "hostname"
      {"Unauthorized", "auth_failed"},
      {"Invalid API token.", "unknown"},  // no row names it
      {"bad api key", "auth_failed"},
      {"Rate limit exceeded", "rate_limited"},
      {"too many requests", "rate_limited"},
      {"invalid resource format", "invalid_resource"},
      {"Instance not found.", "not_found"},
      {"something else", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVultrError(c.text).Code, c.code) << c.text;
  }
}

// When the text holds a JSON object with a non-empty "error" member, that member gives both the
// code and the message, and the text around it is ignored.
TEST(VultrErrors, JSONMemberDecides) {
  // The member names an invalid plan; the surrounding text would say "not found".
  auto e = ParseVultrError(
      R"(exit status 1: Error: error creating instance : {"error":"Invalid plan.","status":400} not found)");
  EXPECT_EQ(e.Code, "invalid_plan");
  EXPECT_EQ(e.Message, "Invalid plan.");
  // JSON that does not read: the whole text is the message.
  auto broken = ParseVultrError("boom {not json} Instance not found");
  EXPECT_EQ(broken.Code, "not_found");
  EXPECT_EQ(broken.Message, "boom {not json} Instance not found");
  // The retried call's body is quoted; it still reads.
  auto retried = ParseVultrError(
      R"(exit status 1: Error: error getting instance list : gave up after 4 attempts, last error: "{\"error\":\"Too many requests\",\"status\":429}")");
  EXPECT_EQ(retried.Code, "rate_limited");
  EXPECT_EQ(retried.Message, "Too many requests");
  // An empty "error" member does not count, so the message is the whole text.
  EXPECT_EQ(ParseVultrError(R"(x {"error":"","status":1})").Message, R"(x {"error":"","status":1})");
}

// Each kind's text puts the given console address into its instructions, and every text ends with
// the log folder line.
TEST(VultrErrors, UserTexts) {
  const std::string tail = "\n\nSee /cfg/logs for details";
  auto f = [](const char* t) { return FormatVultrUserFriendlyError(t, "https://console.example", "/cfg/logs"); };
  EXPECT_EQ(f("Instance not found."),
            "⚠️ Resource not found\n\nThe requested resource doesn't exist.\n\nIt may have been deleted or never "
            "created." +
                tail);
  EXPECT_EQ(f("Unauthorized"),
            "⚠️ Vultr authentication failed\n\nYour API key is invalid or expired.\n\nTo fix: Set VULTR_API_KEY or "
            "update ~/.vultr-cli.yaml" +
                tail);
  EXPECT_EQ(
      f("monthly fee limit"),
      "⚠️ Vultr account limit reached\n\nYour account has hit its monthly spending limit.\n\nTo fix: Log in to "
      "https://console.example → Account → Billing → Request limit increase" +
          tail);
  EXPECT_EQ(f("insufficient credit"),
            "⚠️ Vultr account needs credit\n\nYour account balance is too low.\n\nTo fix: Log in to "
            "https://console.example → Account → Billing → Add funds" +
                tail);
  EXPECT_EQ(
      f("Plan is not available"),
      "⚠️ Plan not available\n\nThe selected machine size isn't available in this region.\n\nTo fix: Choose a "
      "different size or region" +
          tail);
  // The empty text is unknown with an empty message, so only the blank lines stand between heading
  // and tail.
  EXPECT_EQ(f(""), "⚠️ Vultr error\n\n" + tail);
}

// The message is cleaned before it is shown. "Error:" prefixes are dropped in any case, "Error
// creating instance" is dropped before a colon or a blank, and blanks are trimmed. Past 200 bytes
// the text is cut to 200 and "..." is added.
TEST(VultrErrors, CleanedMessage) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Error: boom", "boom"},
      {"ERROR:   boom  ", "boom"},
      {"Error creating instance : boom", "boom"},
      {"error: Error creating instance:boom", "boom"},
      {"error creating instance boom", "boom"},
      {std::string(300, 'x'), std::string(200, 'x') + "..."},
      // The cut never splits a character.
      {std::string(199, 'x') + "ééé", std::string(199, 'x') + "..."},
      {"[red]label\x1b[0m", "[red]label\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatVultrUserFriendlyError(c.text, "u", "L"),
              "⚠️ Vultr error\n\n" + c.shown + "\n\nSee L for details")
        << c.text;
  }
}

}  // namespace
}  // namespace tarnwig::cloud
