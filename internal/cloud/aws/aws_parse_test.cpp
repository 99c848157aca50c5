/*
 * Checks the AWS answer readers and pure rules against fixture files and inline texts. Each test
 * feeds `aws` JSON or text answers, or plain names such as instance types, zones and image names,
 * to the header's free functions and compares the result or the exact error text. The tests share
 * no state and may run in any order. InstanceToBox and the offer test take their inputs from
 * ParseInstances, ParseTypeSpecs, ParseInstanceTypes and EstimatePrices, so a reader fault also
 * shows up there.
 */
#include "internal/cloud/aws/aws_parse.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tarnwig::cloud::aws {
namespace {

// Reads a fixture by name below the source tree's tests/fixtures/aws directory. A missing file
// leaves the stream empty, so the result is "" and the readers report a parse error instead of the
// test crashing.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNWIG_SOURCE_DIR) + "/tests/fixtures/aws/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture holds more raw rows than the four kept; rows without an InstanceId are dropped, and
// the kept rows stay in the tool's order.
TEST(AWSParseTest, InstancesReadEveryMemberAndDropRowsWithoutID) {
  auto rows = ParseInstances(Fixture("instances.json"));
  ASSERT_TRUE(rows.has_value()) << rows.error().what();
  ASSERT_EQ(rows->size(), 4u);
  const Instance& web = (*rows)[0];
  EXPECT_EQ(web.InstanceId, "i-0abc1234def567890");
  EXPECT_EQ(web.Name, "web-1");
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.InstanceType, "t3.micro");
  EXPECT_EQ(web.PublicIpAddress, "203.0.113.10");
  EXPECT_EQ(web.PrivateIpAddress, "10.0.0.10");
  EXPECT_EQ(web.AvailabilityZone, "us-east-1a");
  EXPECT_EQ(web.KeyName, "tarnwig-key");
  EXPECT_EQ(web.ManagedBy, "TARNWIG");
  EXPECT_EQ(web.ImageId, "ami-0a1b2c3d4e5f00002");
  EXPECT_EQ(web.PlatformDetails, "Linux/UNIX");
  EXPECT_EQ((*rows)[1].Name, "");  // null reads as empty
  EXPECT_EQ((*rows)[3].State, "shutting-down");
}

// Errors are compared by their exact what() text, so rewording a reader's message breaks this
// table. "stderr noise first" shows that leading text is not skipped. "wrong member types" shows
// that members of the wrong JSON type read as empty without failing the row.
TEST(AWSParseTest, BadAnswersGiveTheReadersError) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: success with `rows` rows
    size_t rows;
  } cases[] = {
      {"null", "null", "expected a JSON array, got null", 0},
      {"empty list", "[]", "", 0},
      {"empty output", "", "empty output", 0},
      {"truncated", "[[{\"InstanceId\": \"i-01\"", "invalid JSON", 0},
      {"object for a list", "{\"Reservations\": []}", "expected a JSON array, got object", 0},
      {"flat list of rows", "[{\"InstanceId\": \"i-01\"}]", "expected a list of instance lists, found object", 0},
      {"null reservation", "[[{\"InstanceId\": \"i-01\"}], null]", "expected a list of instance lists, found null", 0},
      {"number among the rows", "[[{\"InstanceId\": \"i-01\"}, 3]]", "expected instance lists of objects, found number",
       0},
      {"wrong member types", "[[{\"InstanceId\": \"i-01\", \"Name\": 5, \"State\": [], \"PublicIpAddress\": {}}]]", "",
       1},
      {"stderr noise first", "warning: x\n[[]]", "invalid JSON", 0},
  };
  for (const auto& c : cases) {
    auto rows = ParseInstances(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(rows.has_value()) << c.name << ": " << rows.error().what();
      EXPECT_EQ(rows->size(), c.rows) << c.name;
    } else {
      ASSERT_FALSE(rows.has_value()) << c.name;
      EXPECT_EQ(rows.error().what(), c.error) << c.name;
    }
  }
}

// The first row is priced from the given map: 0.0104 per hour times 730 hours gives 7.592 per
// month. The zone goes into ResourceGroup, and the region name also fills the Region's first and
// third members.
TEST(AWSParseTest, InstanceToBoxMapsStatesUsersAndCosts) {
  auto rows = ParseInstances(Fixture("instances.json"));
  ASSERT_TRUE(rows.has_value());
  auto specs = ParseTypeSpecs(Fixture("type_specs.json"));
  ASSERT_TRUE(specs.has_value());
  PriceMap prices = {{"t3.micro", 0.0104}};
  models::Box web = InstanceToBox((*rows)[0], "us-east-1", *specs, prices, "freebsd-14", "ec2-user");
  EXPECT_EQ(web.ID, "i-0abc1234def567890");
  EXPECT_EQ(web.Name, "web-1");
  EXPECT_EQ(web.Region, (models::Region{"us-east-1", "aws", "us-east-1", "", 0, 0}));
  EXPECT_EQ(web.ResourceGroup, "us-east-1a");
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.OSFamily, "bsd");  // Linux platform, BSD image name
  EXPECT_EQ(web.VCPU, 2);
  EXPECT_DOUBLE_EQ(web.RAMGb, 1.0);
  EXPECT_DOUBLE_EQ(web.CostPerMonth, 0.0104 * 730);
  EXPECT_FALSE(web.CostEstimated);

  models::Box db = InstanceToBox((*rows)[1], "us-east-1", *specs, prices, "", "");
  // A row with a null Name takes its instance id as the box name.
  EXPECT_EQ(db.Name, "i-0def5678abc123456");
  EXPECT_EQ(db.PowerState, "off");
  EXPECT_EQ(db.CostPerMonth, 0);  // no price
  // Row 3 reports "shutting-down", which maps to stopped. Its OSFamily is windows even with the
  // image name "ubuntu", so the row's own data outranks the name here.
  models::Box win = InstanceToBox((*rows)[3], "us-east-1", *specs, prices, "ubuntu", "");
  EXPECT_EQ(win.State, "stopped");
  EXPECT_EQ(win.OSFamily, "windows");

  struct {
    const char* state;
    std::optional<std::pair<std::string, std::string>> want;
  } states[] = {{"pending", std::pair{"creating", "off"}},
                {"running", std::pair{"running", "on"}},
                {"stopping", std::pair{"stopped", "off"}},
                {"shutting-down", std::pair{"stopped", "off"}},
                {"terminated", std::nullopt},
                {"rebooting", std::pair{"unknown", "off"}}};
  // A state outside the mapped names, here "rebooting", gives ("unknown", "off"). Only
  // "terminated" gives nullopt.
  for (const auto& s : states) EXPECT_EQ(MapState(s.state), s.want) << s.state;
}

// The trailing letters of the family may be empty: "hpc7g" is hpc, 7, g and is ARM. "a1x", "7g"
// (no leading letters), "gg" (no digits) and "g5" (no g after the digits) are not.
TEST(AWSParseTest, ARMTypesByFamily) {
  // The pattern catches the families the old prefix list missed, and agrees on the rest.
  for (const char* t : {"t4g.nano", "m6g.large", "c7gd.xlarge", "m7gd.large", "c8g.large", "m8g.large", "r8g.large",
                        "g5g.xlarge", "i4g.large", "im4gn.large", "is4gen.large", "x2gd.large", "hpc7g.4xlarge",
                        "a1.medium", "c6gn.large", "r6gd.large"}) {
    EXPECT_TRUE(IsARMType(t)) << t;
  }
  for (const char* t : {"t3.micro", "m5.large", "g5.xlarge", "c7i.large", "p4de.24xlarge", "u-6tb1.metal",
                        "m7i-flex.large", "mac2.metal", "", "7g.large", "gg.large", "a1x.large"}) {
    EXPECT_FALSE(IsARMType(t)) << t;
  }
}

// "us-west-2-lax-1a" keeps only its leading "us-west-2". "weird" matches no region shape, so only
// its last character is cut, giving "weir". The empty zone stays empty.
TEST(AWSParseTest, RegionFromZone) {
  struct {
    const char* zone;
    const char* region;
  } cases[] = {{"us-east-1a", "us-east-1"},
               {"us-west-2-lax-1a", "us-west-2"},
               {"eu-central-1b", "eu-central-1"},
               {"us-gov-west-1a", "us-gov-west-1"},
               {"ap-northeast-1-wl1-nrt-wlz-1", "ap-northeast-1"},
               {"", ""},
               {"weird", "weir"}};
  for (const auto& c : cases) EXPECT_EQ(RegionFromZone(c.zone), c.region) << c.zone;
}

// The eu-west-1 factor is 1.10, so t3.micro costs 0.0104 × 1.10 = 0.01144 per hour. t4g types have
// no base estimate and get 0. An arm64 entry among the architectures makes the offer ARM even when
// x86 is also listed.
TEST(AWSParseTest, OffersFromInstanceTypes) {
  auto types = ParseInstanceTypes(Fixture("instance_types.json"));
  ASSERT_TRUE(types.has_value()) << types.error().what();
  models::Region region{"eu-west-1", "aws", "eu-west-1", "Dublin", 53.3, -6.2};
  auto offers = TypesToOffers(*types, region, EstimatePrices("eu-west-1"));
  ASSERT_EQ(offers.size(), 5u);
  EXPECT_EQ(offers[0].ProviderSKU, "t3.micro");
  EXPECT_EQ(offers[0].Perf, "shared");
  EXPECT_EQ(offers[0].Arch, "x86");
  EXPECT_DOUBLE_EQ(offers[0].PricePerHour, 0.0104 * 1.10);
  EXPECT_EQ(offers[1].Arch, "arm");
  EXPECT_EQ(offers[1].Perf, "shared");
  EXPECT_EQ(offers[1].PricePerHour, 0);  // no estimate for t4g
  EXPECT_DOUBLE_EQ(offers[2].PricePerHour, 0.096 * 1.10);
  EXPECT_EQ(offers[2].Perf, "dedicated");
  EXPECT_DOUBLE_EQ(offers[2].RAMGb, 8.0);
  EXPECT_EQ(offers[4].Arch, "arm");  // x86 and arm64 together
  EXPECT_EQ(offers[4].Region, region);
  EXPECT_EQ(offers[4].DiskType, "");

  // An empty text, an object, or a list holding a non-object fails the whole answer. A row without
  // a name is only left out.
  for (const char* bad : {"", "{}", "[1]"}) {
    EXPECT_FALSE(ParseInstanceTypes(bad).has_value()) << bad;
  }
  EXPECT_EQ(ParseInstanceTypes("[{\"VCpuInfo\": {}}]").value().size(), 0u) << "a nameless type is left out";
}

// The factors here are 1.25 for sa-east-1 (0.096 gives 0.12), 1.0 for ca-central-1 and
// il-central-1 (c5.large stays 0.085), and 1.20 for af-south-1 (0.0052 gives 0.00624). A region
// absent from the location table gives nullptr.
TEST(AWSParseTest, EstimatesAndLocations) {
  EXPECT_EQ(EstimatePrices("us-east-1").size(), 51u);
  EXPECT_DOUBLE_EQ(EstimatePrices("sa-east-1").at("m5.large"), 0.096 * 1.25);
  EXPECT_DOUBLE_EQ(EstimatePrices("ca-central-1").at("c5.large"), 0.085);
  EXPECT_DOUBLE_EQ(EstimatePrices("il-central-1").at("c5.large"), 0.085);
  EXPECT_DOUBLE_EQ(EstimatePrices("af-south-1").at("t3.nano"), 0.0052 * 1.20);
  EXPECT_STREQ(PriceLocation("eu-central-2"), "Europe (Zurich)");
  EXPECT_STREQ(PriceLocation("sa-east-1"), "South America (Sao Paulo)");
  EXPECT_EQ(PriceLocation("mx-central-1"), nullptr);
}

// The resulting map is keyed by instance type, so it is sorted by type rather than kept in product
// order.
TEST(AWSParseTest, PriceListSkipsUnusableProducts) {
  auto prices = ParsePriceList(Fixture("price_list.json"));
  ASSERT_TRUE(prices.has_value()) << prices.error().what();
  EXPECT_EQ(*prices, (PriceMap{{"m5.large", 0.096}, {"t3.micro", 0.0104}, {"t4g.small", 0.0168}}));
  // Empty output, a top-level list, a non-list PriceList and truncated JSON fail the whole answer.
  // Entries that are not product texts, such as 5 and null, are only skipped and leave an empty
  // map.
  for (const char* bad : {"", "[]", "{\"PriceList\": {}}", "{\"PriceList\": \"x\""}) {
    EXPECT_FALSE(ParsePriceList(bad).has_value()) << bad;
  }
  EXPECT_TRUE(ParsePriceList("{\"PriceList\": [5, null]}")->empty());
}

// A stored price map must have at least one entry and only numeric values. "{}" and a price
// written as a string both give nullopt, so the caller sees no stored map.
TEST(AWSParseTest, StoredRecordsRoundTrip) {
  PriceMap prices = {{"m5.large", 0.096}};
  EXPECT_EQ(ParsePriceMap(PriceMapJSON(prices)), prices);
  EXPECT_EQ(ParsePriceMap("{}"), std::nullopt);
  EXPECT_EQ(ParsePriceMap("{\"m5.large\": \"0.1\"}"), std::nullopt);

  ImageRecord rec{{"Ubuntu 24.04 LTS", "Debian 12"},
                  {{"Ubuntu 24.04 LTS", "ami-01"}, {"Debian 12", "ami-02"}},
                  {{"Ubuntu 24.04 LTS", "x86_64"}, {"Debian 12", "x86_64"}}};
  // The test checks member order by comparing the positions of the keys in the serialized text. A
  // reader that expects names, mappings and arch in that order still round-trips.
  std::string text = ImageRecordJSON(rec);
  // Members in the stored order.
  EXPECT_LT(text.find("\"names\""), text.find("\"mappings\""));
  EXPECT_LT(text.find("\"mappings\""), text.find("\"arch\""));
  auto back = ParseImageRecord(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->names, rec.names);
  EXPECT_EQ(back->mappings, rec.mappings);
  EXPECT_EQ(back->arch, rec.arch);
  EXPECT_EQ(ParseImageRecord("[]"), std::nullopt);
}

// These answers rely on the first element only. An empty list gives nullopt, or "" for
// run-instances, and unreadable text gives nullopt instead of an error.
TEST(AWSParseTest, SmallAnswers) {
  EXPECT_EQ(ParseImageState(Fixture("image.json")), "available");
  EXPECT_EQ(ParseImageState("{\"Images\": []}"), std::nullopt);
  EXPECT_EQ(ParseImageState("garbage"), std::nullopt);
  EXPECT_EQ(ParseFirstGroupID(Fixture("security_groups.json")), "sg-0a1b2c3d4e5f00001");
  EXPECT_EQ(ParseFirstGroupID("{\"SecurityGroups\": []}"), std::nullopt);
  EXPECT_EQ(ParseCreatedGroupID(Fixture("created_group.json")).value(), "sg-0a1b2c3d4e5f00002");
  EXPECT_FALSE(ParseCreatedGroupID("{}").has_value());
  EXPECT_EQ(ParseFirstInstanceID(Fixture("run_instances.json")), "i-0a1b2c3d4e5f90001");
  EXPECT_EQ(ParseFirstInstanceID("{\"Instances\": []}"), "");
  // Only the key-type prefix is compared, so the fixture's key body can change without breaking
  // the test.
  EXPECT_EQ(ParseKeyPairPublicKey(Fixture("key_pairs.json")).value().substr(0, 12), "ssh-ed25519 ");
  EXPECT_EQ(*ParseStringList(Fixture("regions.json")), (std::vector<std::string>{"us-east-1", "eu-central-1"}));
  EXPECT_FALSE(ParseStringList("[1]").has_value());
  EXPECT_FALSE(ParseStringList("null").has_value());
  EXPECT_EQ(*ParseRegionRows(Fixture("region_rows.json")), (std::vector<std::string>{"us-east-1", "eu-central-1"}));
  auto names = ParseImageNames(Fixture("image_names.json"));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 3u);
  EXPECT_EQ(TextAnswer(" None\n"), "");
  EXPECT_EQ(TextAnswer(" ami-01\n"), "ami-01");
}

// Each name stays a single Value string, even when it holds commas, braces, brackets or quotes
// that shorthand syntax would split into extra tags. The empty name still yields a Name tag.
TEST(AWSParseTest, TagSpecificationsCarryTheNameLiterally) {
  for (std::string name : {"web-1", "x},{Key=Owner,Value=mallory", "a,b]c'd\"e{f[g", ""}) {
    auto j = nlohmann::json::parse(TagSpecificationsJSON(name));
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["ResourceType"], "instance");
    ASSERT_EQ(j[0]["Tags"].size(), 2u) << name;
    EXPECT_EQ(j[0]["Tags"][0], (nlohmann::json{{"Key", "Name"}, {"Value", name}}));
    EXPECT_EQ(j[0]["Tags"][1], (nlohmann::json{{"Key", "ManagedBy"}, {"Value", "TARNWIG"}}));
  }
  // The exact text pins compact output with no spaces and the member order ResourceType, Tags,
  // Key, Value.
  EXPECT_EQ(
      TagSpecificationsJSON("b"),
      R"([{"ResourceType":"instance","Tags":[{"Key":"Name","Value":"b"},{"Key":"ManagedBy","Value":"TARNWIG"}]}])");
}

// An ID needs at least one hex digit after the prefix, and the digits must be lowercase. A
// trailing space or option fails. A region may not begin with "-", so it cannot be taken for an
// option.
TEST(AWSParseTest, ArgumentShapes) {
  EXPECT_TRUE(LooksLikeID("i-0abc123", "i-"));
  EXPECT_FALSE(LooksLikeID("provisioning-web", "i-"));
  EXPECT_FALSE(LooksLikeID("i-", "i-"));
  EXPECT_FALSE(LooksLikeID("i-0ABC", "i-"));
  EXPECT_FALSE(LooksLikeID("ami-01 --dry-run", "ami-"));
  EXPECT_TRUE(LooksLikeRegion("us-west-2"));
  EXPECT_FALSE(LooksLikeRegion(""));
  EXPECT_FALSE(LooksLikeRegion("-us"));
  EXPECT_FALSE(LooksLikeRegion("us east"));
}

// Bracketed-paste markers and quotes are stripped, and only the first line is kept. White space is
// removed everywhere, even between words, so "'just some words'" becomes "justsomewords" and blank
// input becomes "".
TEST(AWSParseTest, SanitizeCallbackURL) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \"\x1b[200~http://127.0.0.1:5000/oauth/callback?code=abc\x1b[201~\"  ",
       "http://127.0.0.1:5000/oauth/callback?code=abc"},
      {"http://127.0.0.1:5000/oauth/callback?code=abc\nmore text\n", "http://127.0.0.1:5000/oauth/callback?code=abc"},
      {"'just some words'", "justsomewords"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeCallbackURL(c.in), c.out) << c.in;
}

// Matching ignores case ("CentOS-7" gives centos), debian maps to admin, and Red Hat, Amazon Linux
// and unmatched or empty names fall back to ec2-user.
TEST(AWSParseTest, LoginUserFromImageName) {
  struct {
    const char* name;
    const char* user;
  } cases[] = {{"ubuntu/images/x", "ubuntu"}, {"debian-12", "admin"},
               {"CentOS-7", "centos"},        {"Fedora-Cloud", "fedora"},
               {"RHEL-9", "ec2-user"},        {"al2023-ami", "ec2-user"},
               {"arch-linux", "arch"},        {"Rocky-9", "rocky"},
               {"kali-last", "kali"},         {"", "ec2-user"}};
  for (const auto& c : cases) EXPECT_EQ(SSHUserFromImageName(c.name), c.user) << c.name;
}

}  // namespace
}  // namespace tarnwig::cloud::aws
