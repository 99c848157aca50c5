/*
 * Exercises the GCP readers declared in gcp_parse.hpp against fixture files under
 * tests/fixtures/gcp and against inline JSON and text. Each test is table-driven where it can be:
 * a row holds the input, the expected value and, for failures, the exact error text returned by
 * what(). Parse tests check both the success path and which malformed inputs fail, which are
 * skipped and which fields fall back to defaults. Offer and billing tests compare prices with
 * EXPECT_NEAR, because the expected values are sums of small per-vCPU and per-GB products.
 */
#include "internal/cloud/gcp/gcp_parse.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnwig::cloud::gcp {
namespace {

// Reads a fixture under the source tree. A file that cannot be opened streams no characters, so
// the string comes back empty and the parse test using it fails on empty input instead of failing
// here.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNWIG_SOURCE_DIR) + "/tests/fixtures/gcp/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fake tool's one-instance-per-line list as gcloud prints it.
std::string InstancesJSON() {
  // Joins the fixture's lines into one array; out.size() > 1 means an element already follows "[",
  // so lines A and B become "[A,B]".
  std::stringstream in(Fixture("instances.jsonl"));
  std::string line, out = "[";
  while (std::getline(in, line)) out += (out.size() > 1 ? "," : "") + line;
  return out + "]";
}

// zoneToRegion cuts at the last "-" and ignores "/". So "zones/europe-west1-b" gives
// "zones/europe-west1", "a/b/c/" has no "-" and stays whole, and a leading "-" is not inner, so
// "-lead" is kept.
TEST(GCPParseTest, PathsAndZones) {
  struct Case {
    const char* in;
    const char* last;
    const char* region;
  } cases[] = {
      {"", "", ""},
      {"a/b/c/", "c", "a/b/c/"},
      {"zones/europe-west1-b", "europe-west1-b", "zones/europe-west1"},
      {"europe-west1-b", "europe-west1-b", "europe-west1"},
      {"nodash", "nodash", "nodash"},
      {"-lead", "-lead", "-lead"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastPathPart(c.in), c.last) << c.in;
    EXPECT_EQ(zoneToRegion(c.in), c.region) << c.in;
  }
}

// A value of 0 marks a row that must fail. The empty text is "not positive", not "not a number".
// The int64 maximum reads, and one above it overflows into "not a number", the same as any text
// too long to hold.
TEST(GCPParseTest, ParsePositiveInt) {
  struct Case {
    const char* in;
    std::int64_t value;  // 0: fails with error
    const char* error;
  } cases[] = {
      {"55", 55, ""},
      {"0", 0, "not positive"},
      {"", 0, "not positive"},
      {"61", 61, ""},
      {"abc", 0, "not a number"},
      {"1a", 0, "not a number"},
      {"-3", 0, "not a number"},
      {"123456789012345678901234567890", 0, "not a number"},  // too large: a project id
      {"9223372036854775807", 9223372036854775807, ""},
      {"9223372036854775808", 0, "not a number"},
  };
  for (const auto& c : cases) {
    auto r = parsePositiveInt(c.in);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, c.value) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().what(), c.error) << c.in;
    }
  }
}

TEST(GCPParseTest, InstancesFromFixture) {
  // The "Listed 0 items." line before the array checks that reading starts at the first "[" and
  // not at the start of the text.
  auto list = ParseInstances("Listed 0 items.\n" + InstancesJSON());
  ASSERT_TRUE(list.has_value()) << list.error().what();
  ASSERT_EQ(list->size(), 3u);
  const auto& web = (*list)[0];
  EXPECT_EQ(web.id, "7001");
  EXPECT_EQ(web.name, "web-1");
  EXPECT_EQ(web.zone, "us-central1-a");
  EXPECT_EQ(web.natIP, "203.0.113.20");
  EXPECT_EQ(web.machineType, "e2-medium");
  EXPECT_EQ(web.osName, "debian-12-bookworm");
  EXPECT_EQ(web.osFamily, "linux");
  EXPECT_EQ((*list)[1].natIP, "");  // no access configuration
  EXPECT_EQ((*list)[1].zone, "europe-west1-b");
  EXPECT_EQ((*list)[2].osFamily, "windows");
}

// Error rows must match the message exactly. The "wrong types" row shows that mistyped fields are
// treated as absent rather than failing the list. For every row that reads, the loop below checks
// the defaults: empty id and natIP, and osFamily "linux".
TEST(GCPParseTest, InstancesBadInput) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
    size_t count;
  } cases[] = {
      {"empty", "", "empty output", 0},
      {"null", "null", "expected a JSON array, got null", 0},
      {"truncated", "[{\"name\": \"a\"", "invalid JSON", 0},
      {"object", "{\"items\": []}", "expected a JSON array, got object", 0},
      {"text before", "WARNING: x\n[]", "", 0},
      {"not only objects", "[{\"name\": \"a\"}, \"x\", 1]", "expected a list of objects, found string", 0},
      {"wrong types", "[{\"id\": 42, \"name\": [], \"zone\": 7, \"networkInterfaces\": {}, \"disks\": \"x\"}]", "", 1},
      {"no network or disks", "[{\"name\": \"bare\"}]", "", 1},
  };
  for (const auto& c : cases) {
    auto r = ParseInstances(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().what(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().what();
    ASSERT_EQ(r->size(), c.count) << c.name;
    for (const auto& in : *r) {
      EXPECT_EQ(in.id, "") << c.name;
      EXPECT_EQ(in.osFamily, "linux") << c.name;
      EXPECT_EQ(in.natIP, "") << c.name;
    }
  }
}

// The disk element "x" and the numeric license are skipped. An empty sourceImage falls through to
// initializeParams. The debian image then decides, before the windows license on the same disk and
// before the later windows disk.
TEST(GCPParseTest, DiskImageOrder) {
  // The first disk that names an image decides; source image before licenses.
  auto r = ParseInstances(R"([{"disks": [
      "x", {"licenses": [5, ""]},
      {"sourceImage": "", "initializeParams": {"sourceImage": "projects/debian-cloud/global/images/debian-12-x"},
       "licenses": ["projects/windows-cloud/global/licenses/windows-server"]},
      {"sourceImage": "projects/windows-cloud/global/images/windows-2022"}]}])");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].osName, "debian-12-x");
  EXPECT_EQ((*r)[0].osFamily, "linux");
}

// Checks that a large list keeps every element and its input order: the 10000th entry carries id
// "9999".
TEST(GCPParseTest, TenThousandInstances) {
  std::string text = "[";
  for (int i = 0; i < 10000; ++i) {
    text += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","name":"b","zone":"z/us-east1-b"})";
  }
  auto r = ParseInstances(text + "]");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 10000u);
  EXPECT_EQ(r->back().id, "9999");
}

// Lower-case "running" also maps to running/on, so the status is matched without regard to case.
// SUSPENDED and the transitional states such as STOPPING are unknown/off.
TEST(GCPParseTest, States) {
  struct Case {
    const char* status;
    const char* state;
    const char* power;
  } cases[] = {{"RUNNING", "running", "on"},       {"running", "running", "on"},    {"STOPPED", "stopped", "off"},
               {"TERMINATED", "stopped", "off"},   {"SUSPENDED", "unknown", "off"}, {"STOPPING", "unknown", "off"},
               {"PROVISIONING", "unknown", "off"}, {"", "unknown", "off"}};
  for (const auto& c : cases) {
    std::string state, power;
    StateOf(c.status, state, power);
    EXPECT_EQ(state, c.state) << c.status;
    EXPECT_EQ(power, c.power) << c.status;
  }
}

// A zone counts only when the region is followed by "-". That keeps europe-west10-a out of
// europe-west1. Blank lines, surrounding spaces and "\r" are trimmed before matching.
TEST(GCPParseTest, ZoneOfRegionTakesTheRegionsOwnZone) {
  EXPECT_EQ(ZoneOfRegion("europe-west1-b\neurope-west1-c\neurope-west10-a\n", "europe-west1"), "europe-west1-b");
  // The pattern filter also brings europe-west10's zones, possibly first.
  EXPECT_EQ(ZoneOfRegion("europe-west10-a\neurope-west1-c\n", "europe-west1"), "europe-west1-c");
  EXPECT_EQ(ZoneOfRegion("europe-west10-a\n", "europe-west1"), "");
  EXPECT_EQ(ZoneOfRegion("\n  \n", "us-east1"), "");
  EXPECT_EQ(ZoneOfRegion("\n us-east1-b \r\nus-east1-c", "us-east1"), "us-east1-b");
  EXPECT_EQ(ZoneOfRegion("", "us-east1"), "");
}

// The reason lines follow the warning with " - " removed and are joined by "; ". The first line
// without that prefix ("more") ends them. With no reason lines the result is the warning itself,
// lower-cased, without its closing "." or ":".
TEST(GCPParseTest, PartialListFailure) {
  EXPECT_EQ(PartialListFailure(""), "");
  EXPECT_EQ(PartialListFailure("WARNING: something else\n"), "");
  EXPECT_EQ(PartialListFailure("WARNING: Some requests did not succeed.\n - Backend is down\n"), "Backend is down");
  EXPECT_EQ(
      PartialListFailure("noise\nWARNING: Some requests did not succeed:\n - zone a: quota\n - zone b: 503\nmore\n"),
      "zone a: quota; zone b: 503");
  EXPECT_EQ(PartialListFailure("WARNING: Some requests did not succeed."), "some requests did not succeed");
}

// 63 characters is the longest valid name and 64 fails. Leading digits, upper case, "_", spaces
// and a trailing "-" all fail.
TEST(GCPParseTest, NamesAndUsers) {
  struct Name {
    std::string name;
    bool ok;
  } names[] = {{"web-1", true}, {"a", true},    {"--help", false},    {"-x", false},
               {"1abc", false}, {"Web", false}, {"web-", false},      {"web_1", false},
               {"", false},     {"a b", false}, {"us-east1-b", true}, {std::string(63, 'a'), true}};
  for (const auto& n : names) EXPECT_EQ(ValidResourceName(n.name), n.ok) << n.name;
  EXPECT_FALSE(ValidResourceName(std::string(64, 'a')));

  struct User {
    std::string env;
    const char* user;
  } users[] = {{"ann", "ann"},       {"Ann.B_c-1", "Ann.B_c-1"}, {"", "tarnwig"},
               {"-ann", "tarnwig"},  {"ann:x", "tarnwig"},       {"ann\nroot", "tarnwig"},
               {"ann b", "tarnwig"}, {std::string(32, 'u'), ""}, {std::string(33, 'u'), "tarnwig"}};
  for (const auto& u : users) {
    // An empty expected user means the input must come back unchanged; the 32-character name is
    // the longest one kept.
    EXPECT_EQ(SSHUserFor(u.env), *u.user ? std::string(u.user) : u.env) << u.env;
  }
}

// A text with a comma but no ";" gets ";" as its delimiter. A text containing ";" gets "|". The
// last text holds ";|~#!@%&*+?$" and gets no delimiter at all, so the result is "".
TEST(GCPParseTest, DictValueEscape) {
  EXPECT_EQ(EscapeDictValue("ssh-keys=ann:ssh-ed25519 AAAA Ann, laptop"),
            "^;^ssh-keys=ann:ssh-ed25519 AAAA Ann, laptop");
  EXPECT_EQ(EscapeDictValue("a;b,c"), "^|^a;b,c");
  EXPECT_EQ(EscapeDictValue(";|~#!@%&*+?$"), "");
}

// "debian-windows" maps to debian-cloud, so the debian prefix wins over windows. An unknown family
// falls back to ubuntu-os-cloud. Of these families only the arm64 one counts as ARM.
TEST(GCPParseTest, ImageProjectsAndArchitecture) {
  struct Case {
    const char* family;
    const char* project;
    bool arm;
  } cases[] = {{"debian-12", "debian-cloud", false},
               {"debian-windows", "debian-cloud", false},
               {"centos-stream-9", "centos-cloud", false},
               {"rhel-9", "rhel-cloud", false},
               {"rocky-linux-9", "rocky-linux-cloud", false},
               {"windows-2022", "windows-cloud", false},
               {"ubuntu-2204-lts-arm64", "ubuntu-os-cloud", true},
               {"something", "ubuntu-os-cloud", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ImageProject(c.family), c.project) << c.family;
    EXPECT_EQ(IsARMImage(c.family), c.arm) << c.family;
  }
  EXPECT_TRUE(IsARMMachineType("t2a-standard-1"));
  EXPECT_TRUE(IsARMMachineType("c4a-standard-1"));
  // The machine-type prefix check is case-sensitive, so upper-case "T2A" is not ARM.
  EXPECT_FALSE(IsARMMachineType("T2A-standard-1"));
}

// Builds a region whose id also fills the third field, with the remaining fields empty or zero.
// Offers are later compared for equality against a fresh Reg of the same id.
models::Region Reg(const char* id) { return {id, "gcp", id, "", 0, 0}; }

// Linear search for the first offer with that SKU; nullptr when none matches, which the callers
// assert against.
const models::Offer* Find(const std::vector<models::Offer>& offers, const std::string& sku) {
  for (const auto& o : offers)
    if (o.ProviderSKU == sku) return &o;
  return nullptr;
}

// Offers keep the fixture's order. c3-standard-4 appears even though the table has no c3 keys, so
// it is priced by estimate. Shared e2 sizes still report their listed 2 vCPUs, while the price
// bills only a fraction. For example, e2-micro is 0.25 × 0.02 + 1 × 0.003 = 0.008.
TEST(GCPParseTest, OffersFromMachineTypes) {
  auto types = ParseMachineTypes(Fixture("machine_types.json"));
  ASSERT_TRUE(types.has_value());
  PriceTable prices = {
      {"us-central1", {{"n1-core", 0.03}, {"n1-ram", 0.004}, {"e2-core", 0.02}, {"e2-ram", 0.003}, {"n2-core", 0.05}}}};
  auto offers = BuildOffers(*types, Reg("us-central1"), &prices);
  std::vector<std::string> skus;
  for (const auto& o : offers) skus.push_back(o.ProviderSKU);
  EXPECT_EQ(skus, (std::vector<std::string>{"e2-micro", "e2-small", "e2-medium", "e2-standard-2", "n1-standard-1",
                                            "n2-standard-2", "n2d-standard-2", "t2a-standard-1", "c3-standard-4"}));
  struct Case {
    const char* sku;
    double price;
    const char* perf;
    std::int64_t vcpu;
  } cases[] = {
      // Shared-core e2: billed for a fraction of the two listed vCPUs.
      {"e2-micro", 0.25 * 0.02 + 1 * 0.003, "shared", 2},
      {"e2-small", 0.5 * 0.02 + 2 * 0.003, "shared", 2},
      {"e2-medium", 1 * 0.02 + 4 * 0.003, "shared", 2},
      {"e2-standard-2", 2 * 0.02 + 8 * 0.003, "dedicated", 2},
      {"n1-standard-1", 0.03 + 3.75 * 0.004, "dedicated", 1},
      // n2-ram is missing: the estimate, not half a price.
      {"n2-standard-2", 2 * 0.031611 + 8 * 0.004237, "dedicated", 2},
      // n2d is not priced from the n2 keys.
      {"n2d-standard-2", 2 * 0.027502 + 8 * 0.003686, "dedicated", 2},
      {"t2a-standard-1", 0.0224 + 4 * 0.003, "dedicated", 1},
  };
  // Besides price, perf and vCPU, each offer must carry ssd disks and the region it was built for.
  for (const auto& c : cases) {
    const auto* o = Find(offers, c.sku);
    ASSERT_NE(o, nullptr) << c.sku;
    EXPECT_NEAR(o->PricePerHour, c.price, 1e-12) << c.sku;
    EXPECT_EQ(o->Perf, c.perf) << c.sku;
    EXPECT_EQ(o->VCPU, c.vcpu) << c.sku;
    EXPECT_EQ(o->DiskType, "ssd");
    EXPECT_EQ(o->Region, Reg("us-central1"));
  }
  EXPECT_EQ(Find(offers, "t2a-standard-1")->Arch, "arm");
  EXPECT_EQ(Find(offers, "c3-standard-4")->Arch, "x86");
  EXPECT_DOUBLE_EQ(Find(offers, "e2-standard-2")->RAMGb, 8);
}

// A table without the region falls back to the estimate. 8192 MB is 8 GB, giving 2 × 0.021811 + 8
// × 0.002923 = 0.043622 + 0.023384 = 0.067006. The cap keeps the first 200 types in input order,
// so the last offer is n1-custom-199.
TEST(GCPParseTest, OffersByEstimateAndTheCap) {
  // A region the table lacks: e2 with 2 vCPU and 8 GB is 2 x 0.021811 + 8 x 0.002923.
  std::vector<MachineType> types = {{"e2-standard-2", 2, 8192, false}};
  PriceTable other = {{"europe-west1", {{"e2-core", 1}, {"e2-ram", 1}}}};
  auto offers = BuildOffers(types, Reg("us-east1"), &other);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_NEAR(offers[0].PricePerHour, 0.067006, 1e-12);
  EXPECT_NEAR(BuildOffers({{"e2-micro", 2, 1024, true}}, Reg("x"), nullptr)[0].PricePerHour,
              0.25 * 0.021811 + 1 * 0.002923, 1e-12);

  std::vector<MachineType> many;
  for (int i = 0; i < 500; ++i) many.push_back({"n1-custom-" + std::to_string(i), 1, 1024, false});
  auto capped = BuildOffers(many, Reg("x"), nullptr);
  ASSERT_EQ(capped.size(), 200u);
  EXPECT_EQ(capped.back().ProviderSKU, "n1-custom-199");
}

// The "x " before the array is skipped. Quoted numbers and the string "yes" count as absent,
// giving 0, 0 and false. A fractional guestCpus of 2.7 becomes 2.
TEST(GCPParseTest, MachineTypeFieldsOfOtherTypes) {
  auto r = ParseMachineTypes(R"(x [{"name":"e2-a","guestCpus":"2","memoryMb":"1024","isSharedCpu":"yes"},
                                  {"name":"e2-b","guestCpus":2.7,"memoryMb":2048}])");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].guestCpus, 0);
  EXPECT_EQ((*r)[0].memoryMb, 0);
  EXPECT_FALSE((*r)[0].sharedCpu);
  EXPECT_EQ((*r)[1].guestCpus, 2);
}

// A region without a description reads as "". An object in place of the list fails. The
// "[core/project]" in the notice must not be taken for the start of the list. Projects from
// unreadable text are an empty list, not an error.
TEST(GCPParseTest, RegionsAndProjects) {
  auto regions = ParseRegions(Fixture("regions.json"));
  ASSERT_TRUE(regions.has_value());
  ASSERT_EQ(regions->size(), 3u);
  EXPECT_EQ((*regions)[1].description, "");
  EXPECT_FALSE(ParseRegions("{}").has_value());
  // A notice that names a setting in brackets comes before the list.
  auto noticed = ParseRegions("Updated property [core/project].\n" + Fixture("regions.json"));
  ASSERT_TRUE(noticed.has_value()) << noticed.error().what();
  EXPECT_EQ(noticed->size(), 3u);
  auto projects = ParseProjects("Listed.\n" + Fixture("projects.json"));
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].projectID, "alpha-1");
  EXPECT_EQ(projects[0].name, "Alpha");
  EXPECT_TRUE(ParseProjects("garbage").empty());
}

// The next-page token is returned verbatim, "&x=1" included, and the last page gives "". Both
// pages add into the same table.
TEST(GCPParseTest, BillingPages) {
  PriceTable table;
  auto next = AddBillingPage(Fixture("skus_page1.json"), table);
  ASSERT_TRUE(next.has_value()) << next.error().what();
  EXPECT_EQ(*next, "page2&x=1");
  next = AddBillingPage(Fixture("skus_page2.json"), table);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, "");
  // Preemptible and storage SKUs are passed over; one SKU sets all three of its regions.
  EXPECT_EQ(table, (PriceTable{{"us-central1",
                                {{"n1-core", 0.031611},
                                 {"n1-ram", 0.004237},
                                 {"e2-core", 0.021811},
                                 {"e2-ram", 0.002923},
                                 {"n2-core", 0.031611}}},
                               {"us-east1", {{"n1-core", 0.031611}}},
                               {"europe-west1", {{"n1-core", 0.031611}}}}));
}

// Builds a one-SKU page served in region "r1". units is spliced in raw, so callers pass either a
// quoted string or a bare number.
std::string Sku(const std::string& description, const std::string& group, const std::string& units,
                const std::string& nanos, const std::string& usage = "OnDemand") {
  return R"({"skus":[{"description":")" + description +
         R"(","category":{"resourceFamily":"Compute","resourceGroup":")" + group + R"(","usageType":")" + usage +
         R"("},"serviceRegions":["r1"],"pricingInfo":[{"pricingExpression":{"tieredRates":[{"unitPrice":{"units":)" +
         units + R"(,"nanos":)" + nanos + "}}]}}]}]}";
}

// The price is units plus nanos / 1e9: "1" with 500000000 gives 1.5. Units that do not read count
// as 0, so 5000000 nanos alone gives 0.005. Negative parts, nanos of 1e9 or more, preemptible
// usage, other families and empty pricing lists are passed over. "Instance Core running in" counts
// as n1 only in the N1Standard group.
TEST(GCPParseTest, BillingSKURules) {
  struct Case {
    const char* name;
    std::string body;
    const char* key;  // nullptr: passed over
    double price;
  } cases[] = {
      {"instance core in N1Standard", Sku("Instance Core running in Paris", "N1Standard", "\"0\"", "21811000"),
       "n1-core", 0.021811},
      {"instance ram in N1Standard", Sku("Instance Ram running in Paris", "N1Standard", "\"0\"", "1"), "n1-ram", 1e-9},
      {"instance core elsewhere", Sku("Instance Core running in Paris", "CPU", "\"0\"", "1"), nullptr, 0},
      {"units and half", Sku("E2 Instance Core", "CPU", "\"1\"", "500000000"), "e2-core", 1.5},
      {"units as a number", Sku("E2 Instance Ram", "RAM", "2", "0"), "e2-ram", 2},
      {"units that do not read", Sku("N2 Instance Core", "CPU", "\"x1\"", "5000000"), "n2-core", 0.005},
      {"negative nanos", Sku("N2 Instance Ram", "RAM", "\"0\"", "-5"), nullptr, 0},
      {"negative units", Sku("N2 Instance Ram", "RAM", "\"-1\"", "0"), nullptr, 0},
      {"nanos too large", Sku("N2 Instance Ram", "RAM", "\"0\"", "1000000000"), nullptr, 0},
      {"preemptible", Sku("E2 Instance Core", "CPU", "\"0\"", "5", "Preemptible"), nullptr, 0},
      {"other description", Sku("C2 Instance Core", "CPU", "\"0\"", "5"), nullptr, 0},
      {"no pricing entry", R"({"skus":[{"description":"E2 Instance Core","category":{"resourceFamily":"Compute",
          "usageType":"OnDemand"},"serviceRegions":["r1"],"pricingInfo":[]}]})",
       nullptr, 0},
      {"no tiered rate", R"({"skus":[{"description":"E2 Instance Core","category":{"resourceFamily":"Compute",
          "usageType":"OnDemand"},"serviceRegions":["r1"],"pricingInfo":[{"pricingExpression":{"tieredRates":[]}}]}]})",
       nullptr, 0},
  };
  for (const auto& c : cases) {
    PriceTable table;
    auto next = AddBillingPage(c.body, table);
    ASSERT_TRUE(next.has_value()) << c.name << ": " << next.error().what();
    // A null key means the SKU is passed over: the page still reads, but the table stays empty.
    if (!c.key) {
      EXPECT_TRUE(table.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(table["r1"].size(), 1u) << c.name;
    EXPECT_NEAR(table["r1"][c.key], c.price, 1e-15) << c.name;
  }
}

// Each non-page body fails with its own message. A page whose skus is not an array and whose token
// is not a string still reads, with token "". The 40000 storage SKUs check that a large page of
// irrelevant entries adds nothing.
TEST(GCPParseTest, BillingBodiesThatAreNoPage) {
  PriceTable table;
  EXPECT_EQ(AddBillingPage("<html>503</html>", table).error().what(), "invalid JSON");
  EXPECT_EQ(AddBillingPage("", table).error().what(), "empty answer");
  EXPECT_EQ(AddBillingPage("[1]", table).error().what(), "expected a JSON object, got array");
  auto r = AddBillingPage(R"({"skus": "x", "nextPageToken": 5})", table);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "");
  // Many megabytes of SKUs that count for nothing.
  std::string big = R"({"skus":[)";
  for (int i = 0; i < 40000; ++i)
    big += (i ? "," : "") + std::string(R"({"description":"Storage thing number )") + std::to_string(i) +
           R"( with a long text to make it big"})";
  ASSERT_TRUE(AddBillingPage(big + "]}", table).has_value());
  EXPECT_TRUE(table.empty());
}

// The file text sorts regions and keys and writes 1 as 1.0. Reading it back gives an equal table.
// Cut in half, it is invalid JSON and fails. A top-level array gives an empty table, and a
// non-number price or a non-object region is dropped alone.
TEST(GCPParseTest, PriceFileRoundTripAndBadFiles) {
  PriceTable t = {{"us-east1", {{"n1-ram", 0.004}, {"e2-core", 0.02}}}, {"a", {{"n2-core", 1}}}};
  std::string text = PriceFileText(t);
  EXPECT_EQ(text, "{\"a\":{\"n2-core\":1.0},\"us-east1\":{\"e2-core\":0.02,\"n1-ram\":0.004}}\n");
  auto back = ParsePriceFile(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
  EXPECT_FALSE(ParsePriceFile("not json").has_value());
  EXPECT_FALSE(ParsePriceFile(text.substr(0, text.size() / 2)).has_value());  // half-written
  EXPECT_EQ(ParsePriceFile("[1,2]").value(), PriceTable{});
  EXPECT_EQ(ParsePriceFile(R"({"r": {"n1-core": "x", "e2-core": 0.5}, "s": 3})").value(),
            (PriceTable{{"r", {{"e2-core", 0.5}}}}));
}

}  // namespace
}  // namespace tarnwig::cloud::gcp
