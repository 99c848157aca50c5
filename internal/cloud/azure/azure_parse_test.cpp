/*
 * Checks the readers of az output and the Azure rules: az error text becomes a code, message and
 * details, and stderr becomes a one-line failure reason. VM lists become boxes, and size, location
 * and retail-price answers become offers. It also covers the cached offer and price maps, image
 * aliases, NSG port priorities and group tags. Most tests are tables: a local Case array of inputs
 * and expected results, looped with the case's name streamed into each assertion. Fixture reads
 * sample az answers under TARNWIG_SOURCE_DIR, so the build must define that macro.
 */
#include "internal/cloud/azure/azure_parse.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnwig::cloud {
namespace {

// Reads the whole file through rdbuf; a file that cannot be opened gives an empty string rather
// than an error, so it shows up only as a failed parse assertion in the caller.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNWIG_SOURCE_DIR) + "/tests/fixtures/azure/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A quota refusal as az prints it: an ERROR line with the code in parentheses, then Code: and
// Message: lines. The message ends in "Key: value" pairs, where the new limit 12 is the usage 8
// plus the 4 more required.
constexpr const char* kQuota =
    "ERROR: (QuotaExceeded) Operation could not be completed as it results in exceeding approved "
    "standardDSv3Family Cores quota.\n"
    "Code: QuotaExceeded\n"
    "Message: Operation could not be completed as it results in exceeding approved standardDSv3Family Cores quota. "
    "Additional details - Deployment Model: Resource Manager, Location: westeurope, Current Limit: 10, "
    "Current Usage: 8, Additional Required: 4, (Minimum) New Limit Required: 12.\n";

// A Code line may be indented and the last one wins. A message runs over indented lines until the
// next "Name:" part or a blank line, and a lone ERROR line gives no parsed error.
TEST(AzureErrorTest, ParseAzureError) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> code;
    std::string message;
  } cases[] = {
      {"quota", kQuota, "QuotaExceeded", ""},
      {"two codes: the last wins", "Code: First\nMessage: one\n  Code:  Second  \nMessage: two", "Second", "two"},
      {"exception details", "ERROR: boom\nException Details:\n\tCode: SkuNotAvailable\n\tMessage: not here",
       "SkuNotAvailable", "not here"},
      {"a message over several lines ends at the next part",
       "Code: BadRequest\nMessage: first\n  second\nTarget: vm\nMore: x", "BadRequest", "first\nsecond"},
      {"a message ends at a blank line", "Code: X\nMessage: one\n\nlater", "X", "one"},
      {"details on the line of their header (azure-core's form)",
       "Code: BadRequest\nMessage: outer\nException Details:\t(InnerCode) inner\n\tCode: InnerCode\n\tMessage: inner "
       "text\n\twraps\nInner error: {}",
       "InnerCode", "inner text\nwraps"},
      {"lone ERROR line", "ERROR: The subscription could not be found.", std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto e = ParseAzureError(c.in);
    ASSERT_EQ(e.has_value(), c.code.has_value()) << c.name;
    if (!e) continue;
    EXPECT_EQ(e->Code, *c.code) << c.name;
    // An empty expected message means the message is not checked, as for the long quota text.
    if (!c.message.empty()) {
      EXPECT_EQ(e->Message, c.message) << c.name;
    }
  }
  auto quota = ParseAzureError(kQuota);
  ASSERT_TRUE(quota);
  // Details keys are the additional-detail labels with spaces and "(Minimum)" dropped, plus Family
  // taken from the quota sentence.
  EXPECT_EQ(quota->Details, (std::map<std::string, std::string>{{"AdditionalRequired", "4"},
                                                                {"CurrentLimit", "10"},
                                                                {"CurrentUsage", "8"},
                                                                {"Family", "standardDSv3Family"},
                                                                {"Location", "westeurope"},
                                                                {"NewLimitRequired", "12"}}));
  // Of the two resourceName entries, only the double-quoted first one is kept, under the key
  // ResourceType.
  EXPECT_EQ(extractDetailsFromMessage(R"(bad {"resourceName": "myvm", 'resourceName' : 'other'})"),
            (std::map<std::string, std::string>{{"ResourceType", "myvm"}}));
  EXPECT_TRUE(extractDetailsFromMessage("nothing of note").empty());
}

// The reason joins code and message with ": " and folds a message over several lines into one
// line. Escape sequences and controls are dropped: the title sequence up to BEL vanishes, and so
// do "\x1b[2J" and "\r". A message that only repeats the code gives the code alone. Without a Code
// line, the first ERROR line not mentioning "traceback" is kept whole, prefix included.
TEST(AzureErrorTest, FailureReason) {
  struct Case {
    const char* name;
    std::string stderrText;
    std::optional<std::string> reason;
  } cases[] = {
      {"code and its message", kQuota,
       "QuotaExceeded: Operation could not be completed as it results in exceeding approved standardDSv3Family Cores "
       "quota. Additional details - Deployment Model: Resource Manager, Location: westeurope, Current Limit: 10, "
       "Current Usage: 8, Additional Required: 4, (Minimum) New Limit Required: 12."},
      {"a message over lines, with controls, on one line",
       "ERROR: (OperationNotAllowed) line one\nline two\x1b]0;title\x07 end\nCode: OperationNotAllowed\nMessage: line "
       "one\nline two\x1b]0;title\x07 end\n",
       "OperationNotAllowed: line one line two end"},
      {"a code without message", "ERROR: (Conflict)\nCode: Conflict\n", "Conflict"},
      {"a message that only repeats the code", "Code: Conflict\nMessage: Conflict\n", "Conflict"},
      {"lone ERROR line, whole", "ERROR: (ResourceGroupNotFound) Resource group 'x' could not be found.",
       "ERROR: (ResourceGroupNotFound) Resource group 'x' could not be found."},
      {"traceback line skipped",
       "ERROR: The command failed with an unexpected error. Here is the traceback:\n"
       "ERROR: No module named 'azure.mgmt.compute.v2022_11_01'\nTraceback (most recent call last):\n  File x\n",
       "ERROR: No module named 'azure.mgmt.compute.v2022_11_01'"},
      {"bare ERROR:", "ERROR:", "ERROR:"},
      {"controls in the ERROR line", "ERROR: (X) a\x1b[2Jb\r", "ERROR: (X) ab"},
      {"warnings only", "WARNING: this is a warning\nWARNING: another", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(azure::FailureReason(c.stderrText), c.reason) << c.name;

  // What az 2.45 prints when a start is refused for the quota: the reason names the family
  // and the numbers.
  auto real = azure::FailureReason(Fixture("stderr_quota.txt"));
  ASSERT_TRUE(real);
  // Only both ends are compared, since the fixture's message carries further text in between.
  EXPECT_TRUE(
      real->starts_with("OperationNotAllowed: Operation could not be completed as it results in exceeding "
                        "approved standardDSv3Family Cores quota. Additional details - Deployment Model: "
                        "Resource Manager, Location: westeurope, Current Limit: 4, Current Usage: 4,"))
      << *real;
  EXPECT_TRUE(real->ends_with("section for deployment to succeed.")) << *real;
}

// offerOf records each (size, location) it is asked for and knows only Standard_B2s, so the first
// box is shaped from a cached offer and the second from the estimate.
TEST(AzureParseTest, VMListToBoxes) {
  auto vms = azure::ParseVMList(Fixture("vm_list.json"));
  ASSERT_TRUE(vms.has_value()) << vms.error().what();
  ASSERT_EQ(vms->size(), 4u);
  models::Offer cached;
  cached.ProviderSKU = "Standard_B2s";
  cached.VCPU = 2;
  cached.RAMGb = 4;
  cached.PricePerHour = 0.1;
  std::vector<std::pair<std::string, std::string>> asked;
  auto offerOf = [&](const std::string& size, const std::string& loc) -> std::optional<models::Offer> {
    asked.emplace_back(size, loc);
    if (size == "Standard_B2s") return cached;
    return std::nullopt;
  };
  std::vector<models::Box> boxes;
  for (const auto& vm : *vms) boxes.push_back(azure::VMToBox(vm, offerOf));

  // The cost is 0.1 per hour × 730 hours = 73 from the cached offer, so it is not marked
  // estimated.
  const auto& web = boxes[0];
  EXPECT_EQ(web.Name, "web");
  EXPECT_EQ(web.ResourceGroup, "rg-web");
  EXPECT_EQ(web.Region, (models::Region{"westeurope", "azure", "westeurope", "", 0, 0}));
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.PublicIP, "20.1.2.3");
  EXPECT_EQ(web.SSHUser, "azureuser");
  EXPECT_EQ(web.OSName, "0001-com-ubuntu-server-jammy 22_04-lts");
  EXPECT_EQ(web.OSFamily, "linux");
  EXPECT_EQ(web.VMSize, "Standard_B2s");
  EXPECT_EQ(web.VCPU, 2);
  EXPECT_DOUBLE_EQ(web.RAMGb, 4);
  EXPECT_DOUBLE_EQ(web.CostPerMonth, 73);
  EXPECT_FALSE(web.CostEstimated);

  // No cached offer for its size: the default 2 vCPUs, RAM left 0, and the estimate (0.04 × 2 + 8
  // × 0.004) × 730 = 81.76.
  const auto& db = boxes[1];
  EXPECT_EQ(db.State, "stopped");
  EXPECT_EQ(db.PowerState, "off");
  EXPECT_EQ(db.OSName, "12-gen2");
  EXPECT_EQ(db.VCPU, 2);
  EXPECT_EQ(db.RAMGb, 0);
  EXPECT_NEAR(db.CostPerMonth, 81.76, 1e-9);
  EXPECT_TRUE(db.CostEstimated);

  const auto& win = boxes[2];
  EXPECT_EQ(win.State, "stopped");
  EXPECT_EQ(win.OSName, "Windows");
  EXPECT_EQ(win.OSFamily, "windows");
  EXPECT_EQ(win.PublicIP, "");

  const auto& odd = boxes[3];  // unknown power state, a size that is no text, no storage profile
  EXPECT_EQ(odd.State, "unknown");
  EXPECT_EQ(odd.PowerState, "off");
  // A vmSize that is no text leaves hasVMSize false. ShapeAndCost then gets no named size, so it
  // adds no default vCPUs and no estimated cost.
  EXPECT_EQ(odd.VMSize, "");
  EXPECT_EQ(odd.VCPU, 0);
  EXPECT_EQ(odd.CostPerMonth, 0);
  EXPECT_FALSE(odd.CostEstimated);
  EXPECT_EQ(odd.OSFamily, "linux");

  // Each VM's own location goes to the offer look-up.
  EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"Standard_B2s", "westeurope"}));
  // The second VM's own eastus is passed, not the first VM's location.
  EXPECT_EQ(asked[1], (std::pair<std::string, std::string>{"Standard_D2s_v3", "eastus"}));
}

// The provisioning state says a VM is going before its power state does.
TEST(AzureParseTest, StateOfAListedVM) {
  // "Deleting" in any case turns the box to deleting and off, whatever the power state. Other
  // provisioning states leave the power state's reading, and an unrecognised power state gives
  // unknown and off.
  struct Case {
    const char* powerState;
    const char* provisioningState;  // null: absent
    const char* state;
    const char* power;
  } cases[] = {
      {"VM running", "Succeeded", "running", "on"},  {"VM deallocated", "Succeeded", "stopped", "off"},
      {"VM running", "Deleting", "deleting", "off"}, {"VM stopped", "deleting", "deleting", "off"},
      {"VM running", "Updating", "running", "on"},   {"VM starting", nullptr, "unknown", "off"},
  };
  for (const auto& c : cases) {
    std::string vm = std::string(R"([{"name": "web", "powerState": ")") + c.powerState + "\"";
    if (c.provisioningState) vm += std::string(R"(, "provisioningState": ")") + c.provisioningState + "\"";
    auto vms = azure::ParseVMList(vm + "}]");
    ASSERT_TRUE(vms.has_value()) << vms.error().what();
    // An empty std::function throws bad_function_call if called; these VMs have no vmSize, so the
    // test also proves VMToBox skips the look-up then.
    const auto b = azure::VMToBox(vms->at(0), nullptr);
    EXPECT_EQ(b.State, c.state) << c.powerState << " " << (c.provisioningState ? c.provisioningState : "-");
    EXPECT_EQ(b.PowerState, c.power) << c.powerState << " " << (c.provisioningState ? c.provisioningState : "-");
  }
}

TEST(AzureParseTest, VMListBadInput) {
  // Five thousand small objects check that a long answer is read whole.
  std::string huge = "[";
  for (int i = 0; i < 5000; ++i)
    huge += (i ? "," : "") + std::string(R"({"name":"vm)") + std::to_string(i) + R"(","powerState":"VM running"})";
  huge += "]";
  // Warnings before the first "[" are skipped. A non-object element, a bare object, null, empty or
  // truncated text each fail the whole list, while an empty array is a valid empty list.
  struct Case {
    const char* name;
    std::string in;
    bool fails;
    size_t count;
  } cases[] = {
      {"warnings first", "WARNING: [preview] something\n[{\"name\": \"a\"}]", false, 1},
      {"null", "null", true, 0},
      {"not only objects", "[{\"name\": \"a\"}, 1]", true, 0},
      {"empty array", "[]", false, 0},
      {"empty", "", true, 0},
      {"truncated", "[{\"name\": \"a\"", true, 0},
      {"object", "{\"value\": 1}", true, 0},
      {"huge", huge, false, 5000},
  };
  for (const auto& c : cases) {
    auto r = azure::ParseVMList(c.in);
    ASSERT_EQ(r.has_value(), !c.fails) << c.name;
    if (r) {
      EXPECT_EQ(r->size(), c.count) << c.name;
    }
  }
}

// The estimate is (per-vCPU rate × vCPUs + per-GB rate × RAM) × 730 hours, with rates from a
// per-family row matched without case. A RAM of 0 takes the row's default: 8 GB for the D row, 4
// for the fall-back row. For standard_nc6: (0.15 × 6 + 56 × 0.008) × 730 = 984.04. Zero vCPUs give
// 0.
TEST(AzureParseTest, EstimateAzurePrice) {
  struct Case {
    const char* size;
    std::int64_t vcpu;
    double ram, want;
  } cases[] = {
      {"Standard_D2s_v3", 2, 0, (0.04 * 2 + 8 * 0.004) * 730},  // 81.76
      {"Standard_B1s", 1, 1, (0.02 + 0.003) * 730},
      {"Basic_A1", 1, 0, (0.04 + 4 * 0.004) * 730},  // no row: the last one
      {"standard_nc6", 6, 56, (0.15 * 6 + 56 * 0.008) * 730},
      {"Standard_E2s_v3", 0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(estimateAzurePrice(c.size, c.vcpu, c.ram), c.want, 1e-9) << c.size;
  EXPECT_NEAR(estimateAzurePrice("Standard_D2s_v3", 2, 0), 81.76, 1e-9);
}

// The ARM sizes here have "p" after the family letter or digits. Gen2 is refused for the A…_v2 and
// Basic sizes in any case, while plain Standard_A1 passes.
TEST(AzureRulesTest, SizeAndImageRules) {
  struct Case {
    const char* size;
    bool arm, gen2;
  } cases[] = {
      {"Standard_D2ps_v5", true, true}, {"standard_e4ps_v5", true, true}, {"Standard_D16pls_v5", true, true},
      {"Standard_Dpsv5", true, true},   {"Standard_D2s_v5", false, true}, {"Standard_B1s", false, true},
      {"Standard_DS2_v2", false, true}, {"Standard_A1_v2", false, false}, {"STANDARD_A2M_V2", false, false},
      {"Standard_A1", false, true},     {"Basic_A0", false, false},       {"basic_a1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAzureARMSize(c.size), c.arm) << c.size;
    EXPECT_EQ(vmSizeSupportsGen2(c.size), c.gen2) << c.size;
  }
  EXPECT_TRUE(isAzureARMImage("Canonical:ubuntu-24_04-lts:server-arm64:latest"));
  EXPECT_TRUE(isAzureARMImage("Ubuntu 24.04 (ARM)"));
  EXPECT_FALSE(isAzureARMImage("Ubuntu2404"));
  // Only the lower-case "arm64" part or the "(ARM)" label counts; the case is not ignored.
  EXPECT_FALSE(isAzureARMImage("ARM64"));  // compared with case

  // A URN needs four colon-separated parts, so "a:b:c" is an alias. Debian12 has a generation yet
  // is not a known alias.
  EXPECT_TRUE(azure::IsURN("Canonical:ubuntu-24_04-lts:server:latest"));
  EXPECT_FALSE(azure::IsURN("a:b:c"));
  EXPECT_FALSE(azure::IsURN("Ubuntu2204"));
  EXPECT_EQ(azure::AliasGeneration("Win2019Datacenter"), "V1");
  EXPECT_EQ(azure::AliasGeneration("Debian12"), "V2");
  EXPECT_FALSE(azure::AliasGeneration("Debian13"));
  EXPECT_FALSE(azure::IsKnownAlias("Debian12"));
  EXPECT_TRUE(azure::IsKnownAlias("Ubuntu2404"));
}

// A name has 1 to 64 ASCII letters, digits or hyphens and may start with a digit but not a hyphen.
// Spaces, underscores, dots, tabs, shell characters and non-ASCII letters are refused.
TEST(AzureRulesTest, BoxNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"web-1", true},
      {"9lives", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"-h", false},
      {"a&calc", false},
      {"with space", false},
      {"under_score", false},
      {"dot.name", false},
      {"tab\tname", false},
      {"ünï", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidAzureBoxName(c.name), c.ok) << c.name;
}

// 80 gets 1080, and 3096 gets exactly 4096. 3097 would get 4097, so it takes the highest free
// priority, 4095, since 3096 holds 4096. High ports take 4096, 4095, 4094 in order, and a repeated
// port reuses its first priority instead of taking another.
TEST(AzureRulesTest, PortPriorities) {
  struct Case {
    const char* name;
    std::vector<int> ports, want;
  } cases[] = {
      {"p + 1000", {80, 443}, {1080, 1443}},
      {"VNC preset: above 3096 takes the top", {5901}, {4096}},
      {"Node.js preset", {3000, 8080}, {4000, 4096}},
      {"edge of the range", {3096, 3097}, {4096, 4095}},
      {"several high ports", {8080, 9000, 5901}, {4096, 4095, 4094}},
      {"a repeated high port keeps its rule", {8080, 8080}, {4096, 4096}},
  };
  for (const auto& c : cases) EXPECT_EQ(azure::PortPriorities(c.ports), c.want) << c.name;
}

// The key is matched without case, the value exactly. Unlike the list readers, the text must be
// JSON from its first character, so a warning prefix gives false, as do null, empty text and an
// array.
TEST(AzureRulesTest, GroupMark) {
  struct Case {
    const char* tags;
    bool marked;
  } cases[] = {
      {R"({"ManagedBy": "TARNWIG"})", true},
      {"WARNING: x\n{\"managedby\": \"TARNWIG\", \"env\": \"dev\"}", false},  // not JSON from the start
      {R"({"managedby": "TARNWIG"})", true},
      {R"({"ManagedBy": "someone"})", false},
      {R"({"env": "prod"})", false},
      {"null", false},
      {"", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(azure::GroupHasMark(c.tags), c.marked) << c.tags;
}

// Names are lower-cased, null properties give an empty state, and elements without a name or not
// objects are skipped. Truncated text fails.
TEST(AzureParseTest, GroupStates) {
  auto states = azure::ParseGroupStates(
      "WARNING: x\n"
      R"([{"name": "RG-Web", "properties": {"provisioningState": "Deleting"}},
          {"name": "rg-db", "properties": {"provisioningState": "Succeeded"}},
          {"name": "rg-odd", "properties": null}, {"properties": {}}, 7])");
  ASSERT_TRUE(states.has_value()) << states.error().what();
  EXPECT_EQ(*states,
            (std::map<std::string, std::string>{{"rg-web", "Deleting"}, {"rg-db", "Succeeded"}, {"rg-odd", ""}}));
  EXPECT_FALSE(azure::ParseGroupStates("[{").has_value());
}

// The fixture keeps only the usual families, in their order. When no name is usual all are kept,
// and 150 usual D names are cut to the first 100. Non-text elements of a name list are skipped.
TEST(AzureParseTest, NamesLocationsAndSizes) {
  auto names = azure::ParseNameList(Fixture("sku_names.json"));
  ASSERT_TRUE(names);
  EXPECT_EQ(azure::KeepUsualSizes(*names),
            (std::vector<std::string>{"Standard_B1s", "Standard_B2s", "Standard_D2s_v3", "Standard_E2s_v3",
                                      "Standard_F2s_v2", "Standard_NC6"}));
  EXPECT_EQ(azure::KeepUsualSizes({"Basic_A0", "Standard_L8s"}),
            (std::vector<std::string>{"Basic_A0", "Standard_L8s"}));
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("Standard_D" + std::to_string(i));
  EXPECT_EQ(azure::KeepUsualSizes(many).size(), 100u);
  auto mixed = azure::ParseNameList(R"(["a", null, 3, "b"])");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (std::vector<std::string>{"a", "b"}));

  auto locs = azure::ParseLocations(Fixture("locations.json"));
  ASSERT_TRUE(locs);
  ASSERT_EQ(locs->size(), 3u);
  EXPECT_EQ((*locs)[1].id, "westeurope");
  EXPECT_EQ((*locs)[1].displayName, "West Europe");

  auto sizes = azure::ParseSizes(Fixture("list_sizes.json"));
  ASSERT_TRUE(sizes) << sizes.error().what();
  ASSERT_EQ(sizes->size(), 4u);  // the nameless one makes no size
  // Only Standard_B2s has a price, 0.0416 on demand and 0.0083 spot, so the other offers carry 0
  // prices.
  std::map<std::string, AzurePrice> prices = {{"Standard_B2s", {0.0416, 0.0083}}};
  models::Region region{"westeurope", "azure", "westeurope", "Amsterdam", 52.37, 4.9};
  auto offers = azure::SizesToOffers(*sizes, region, prices);
  ASSERT_EQ(offers.size(), 4u);
  EXPECT_EQ(offers[0],
            (models::Offer{"azure", region, "Standard_B2s", 2, 0, "x86", "shared", 4, "ssd", 0, 0.0416, 0.0083}));
  EXPECT_EQ(offers[1].Arch, "arm");  // "Standard_D2ps_v5"
  EXPECT_EQ(offers[1].Perf, "dedicated");
  EXPECT_DOUBLE_EQ(offers[1].RAMGb, 8);   // "memoryInMb" of az 2.45
  EXPECT_EQ(offers[2].VCPU, 4);           // cores written as text
  EXPECT_DOUBLE_EQ(offers[2].RAMGb, 16);  // "memoryInMB"
  EXPECT_EQ(offers[3].VCPU, 1);           // 1.9 cut toward zero
}

// Each size keeps its lowest hourly consumption price, with spot and low-priority items counted
// apart from on-demand ones. A size with only a low-priority item gets 0 on demand.
TEST(AzureParseTest, RetailPrices) {
  auto prices = azure::ParsePrices(Fixture("prices.json"));
  ASSERT_TRUE(prices) << prices.error().what();
  EXPECT_EQ(*prices, (std::map<std::string, AzurePrice>{
                         {"Standard_B2s", {0.0416, 0.0083}},  // the lower consumption price, per hour only
                         {"Standard_D2ps_v5", {0.077, 0}},    // a 0 price is replaced
                         {"Standard_D4s_v3", {0, 0.05}},      // only a low-priority price
                     }));
  // An item is spot-like when its SKU or meter name says Spot or Low Priority.
  EXPECT_TRUE(isSpotLikeAzurePrice("Virtual Machines", "D2 SPOT", ""));
  EXPECT_TRUE(isSpotLikeAzurePrice("", "", "D2 Low Priority"));
  EXPECT_FALSE(isSpotLikeAzurePrice("Virtual Machines", "D2", "D2"));

  // Ten thousand items over the names S0 to S999 collapse to one entry per name.
  std::string huge = R"({"Items": [)";
  for (int i = 0; i < 10000; ++i) {
    huge += (i ? "," : "") + std::string(R"({"armSkuName": "S)") + std::to_string(i % 1000) + R"(", "retailPrice": )" +
            std::to_string(1 + i % 7) + R"(, "unitOfMeasure": "1 Hour"})";
  }
  huge += "]}";
  auto many = azure::ParsePrices(huge);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), 1000u);
  // Empty text, null, an array, an error object, a non-array Items and a truncated answer all
  // fail; an empty Items list is a valid empty map.
  for (const char* bad :
       {"", "null", "[]", R"({"error": {"code": "TooManyRequests"}})", R"({"Items": 5})", "{\"Items\": ["}) {
    EXPECT_FALSE(azure::ParsePrices(bad).has_value()) << bad;
  }
  EXPECT_EQ(azure::ParsePrices(R"({"Items": []})").value(), (std::map<std::string, AzurePrice>{}));
}

// The written form round-trips through PricesJSON. The older bare number is read as the on-demand
// price with spot 0, while an array or a text value fails.
TEST(AzureParseTest, CachedPrices) {
  std::map<std::string, AzurePrice> m = {{"Standard_B2s", {0.04, 0.01}}, {"Standard_D2s_v3", {0.1, 0}}};
  EXPECT_EQ(azure::ParseCachedPrices(azure::PricesJSON(m)), m);
  EXPECT_EQ(azure::ParseCachedPrices(R"({"Standard_B1s": 0.0104})"),
            (std::map<std::string, AzurePrice>{{"Standard_B1s", {0.0104, 0}}}));
  EXPECT_FALSE(azure::ParseCachedPrices("[1]"));
  EXPECT_FALSE(azure::ParseCachedPrices(R"({"x": "y"})"));
}

// An array or empty text is no subscription.
TEST(AzureParseTest, Subscription) {
  auto s = azure::ParseSubscription(Fixture("account_show.json"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID, "00000000-1111-2222-3333-444444444444");
  EXPECT_EQ(s->Name, "Pay-As-You-Go");
  EXPECT_TRUE(s->IsDefault);
  EXPECT_EQ(s->State, "Enabled");
  EXPECT_EQ(s->TenantID, "tenant-1");
  EXPECT_FALSE(azure::ParseSubscription("[]"));
  EXPECT_FALSE(azure::ParseSubscription(""));
}

}  // namespace
}  // namespace tarnwig::cloud

namespace tarnwig::cloud {
namespace {

// The one-pass reader of cached offers reads what the record reader reads.
TEST(AzureParseTest, ScanOfferListMatchesTheRecordReader) {
  // The one-pass scanner must agree with OffersFromJSON on a written list and on fractional,
  // wrong-typed, truncated and empty inputs. Equality is checked whatever the record reader gives,
  // nullopt included.
  auto sizes = azure::ParseSizes(Fixture("list_sizes.json"));
  ASSERT_TRUE(sizes);
  models::Region region{"westeurope", "azure", "westeurope", "Amsterdam", 52.37, 4.9};
  auto offers = azure::SizesToOffers(*sizes, region, {{"Standard_B2s", {0.0416, 0.0083}}});
  const std::string written = models::OffersToJSON(offers);
  EXPECT_EQ(azure::ScanOfferList(written), models::OffersFromJSON(written));
  for (const char* text : {"", "null", "{}", "[1]", "[{\"VCPU\": 2.5, \"GPU\": 3.0, \"Cloud\": 7, \"Region\": []}]",
                           "[{\"ProviderSKU\": \"x\"", "[]"}) {
    EXPECT_EQ(azure::ScanOfferList(text), models::OffersFromJSON(text)) << text;
  }
  // Wanted names are lower-cased and match the offers' lower-cased sizes; the vCPUs and price come
  // from the first matching offer.
  auto wanted = azure::ScanCachedOffers(written, {"standard_b2s", "standard_d4s_v3"});
  ASSERT_TRUE(wanted);
  EXPECT_EQ(wanted->size(), 2u);
  EXPECT_DOUBLE_EQ(wanted->at("standard_b2s").pricePerHour, 0.0416);
  EXPECT_EQ(wanted->at("standard_d4s_v3").vcpu, 4);
}

}  // namespace
}  // namespace tarnwig::cloud
