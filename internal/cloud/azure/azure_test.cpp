#include "internal/cloud/azure/azure.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "internal/cloud/azure/azure_parse.hpp"
#include "internal/models/models.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/http_testing.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

// The Azure log goes to a throw-away configuration folder, never the user's.
const bool kPrivateConfig = [] {
  // mkdtemp replaces the trailing X characters in this writable array with a unique name and
  // creates the folder, so the array has to be non-const and end in exactly six X characters.
  char dir[] = "/tmp/tarnwig-azure-test-XXXXXX";
  // APPDATA changes only when the folder was made. The lambda runs during static initialisation,
  // before any test can start the provider.
  if (::mkdtemp(dir)) ::setenv("APPDATA", dir, 1);
  return true;
}();

// Names a file from the azure fixture set through testkit::Fixture, so the tests can pass just the
// file name.
std::string Fixture(const std::string& name) { return testkit::Fixture("azure", name); }

// Answers by the joined argument list; the creating calls succeed unless scripted.
class ScriptedRunner : public testkit::ScriptedRunner<CommandRunner> {
 public:
  // These defaults let a creation run through group create, vm create and each open-port without
  // scripting every one. A test that needs a failure scripts that exact line.
  ScriptedRunner() {
    okPrefixes = {"vm create", "vm open-port", "group create"};
    okOutput = "{\"id\": \"x\"}";
  }
  std::optional<std::string> customData;  // the --custom-data file's bytes at the last vm create
  // Reads the script file while the run is under way. The provider removes the file afterwards
  // (ScriptKeysAndFailure checks this), so this is the only moment its bytes can be captured.
  CommandOutput Run(const std::vector<std::string>& args) override {
    // The at + 1 check keeps a trailing --custom-data with no path after it from being
    // dereferenced past the end.
    if (auto at = std::find(args.begin(), args.end(), "--custom-data"); at != args.end() && at + 1 != args.end()) {
      std::ifstream in(*(at + 1), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      customData = bytes.str();
    }
    return testkit::ScriptedRunner<CommandRunner>::Run(args);
  }
};

using testkit::ScriptedHTTP;

// Shared fixture: one scripted runner and one scripted HTTP client, both shared with the provider
// under test, so a test can script answers and read the recorded calls through them.
class AzureTest : public ::testing::Test {
 protected:
  // runner and http are declared before p, so they are built first and are ready when p is
  // constructed with them.
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::shared_ptr<ScriptedHTTP> http = std::make_shared<ScriptedHTTP>();
  // The first argument is the database, and here there is none. The AzureDBTest tests pass an
  // in-memory one in this place.
  AzureProvider p{nullptr, runner, http};
};

// The login check goes through a separate probe runner and keeps its answer for a minute, read
// from an injected clock. The subscription itself goes through the main runner, with a short time
// limit.
TEST_F(AzureTest, SubscriptionAndProbe) {
  // A second runner for the probe only, so probe calls and ordinary calls can be counted apart.
  auto probe = std::make_shared<ScriptedRunner>();
  AzureProvider a(nullptr, runner, http, RealConsole(), probe);
  // The fake clock starts at a fixed point and moves only when the test adds to now, so the 59 s
  // and 60 s steps below are exact.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The lambda captures now by reference, so each later change to now is what the provider reads.
  a.SetClockForTest([&] { return now; });
  EXPECT_FALSE(a.IsAuthenticated());
  // The first check above found no scripted answer and said no. This answer is scripted after
  // that, so it stays unseen while the remembered no is still valid.
  probe->Answer("account show --query id -o tsv", "sub-1\n");
  now += std::chrono::seconds(59);
  EXPECT_FALSE(a.IsAuthenticated());  // remembered 60 s, "no" as well
  // At exactly 60 s the remembered answer has run out: the probe is asked again and now finds
  // sub-1.
  now += std::chrono::seconds(1);
  EXPECT_TRUE(a.IsAuthenticated());
  // Two probe runs in all: one at the start and one at 60 s. The check at 59 s came from memory.
  EXPECT_EQ(probe->calls.size(), 2u);
  EXPECT_TRUE(runner->calls.empty());

  // GetCurrentSubscription reads the full account as JSON through the main runner. The limit
  // recorded for that line shows it was run with kShortCallLimit.
  runner->Answer("account show -o json", Fixture("account_show.json"));
  EXPECT_EQ(a.GetCurrentSubscription().value().Name, "Pay-As-You-Go");
  // The console and the log-in wait for it.
  EXPECT_EQ(runner->limits.at("account show -o json"), kShortCallLimit);
  // Output that is not JSON gives a parse error. A failed run gives the tool's own text after a
  // fixed prefix.
  runner->Answer("account show -o json", "garbage");
  EXPECT_TRUE(a.GetCurrentSubscription().error().what().starts_with("failed to parse subscription: "));
  runner->FailWith("account show -o json", "exit status 1: ERROR: Please run 'az login' to setup account.");
  EXPECT_EQ(a.GetCurrentSubscription().error().what(),
            "failed to get current subscription: exit status 1: ERROR: Please run 'az login' to setup account.");
}

// The first listing sets the subscription, lists the VMs and lists the groups. A second listing
// with the same subscription and every group already known runs only the VM list.
TEST_F(AzureTest, ListBoxesSetsTheSubscriptionOnlyWhenItChanges) {
  runner->Answer("account set --subscription sub-1", "");
  // The warning line in front of the JSON must be skipped by the parser, or the listing would fail
  // to parse.
  runner->Answer("vm list -d -o json", "WARNING: preview\n" + Fixture("vm_list.json"));
  runner->Answer("group list -o json", Fixture("group_list.json"));
  auto boxes = p.ListBoxes("sub-1");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  EXPECT_EQ(boxes->size(), 4u);
  EXPECT_EQ(runner->calls,
            (std::vector<std::string>{"account set --subscription sub-1", "vm list -d -o json", "group list -o json"}));
  // The calls are cleared so the next comparison sees only what the second listing ran.
  runner->calls.clear();
  ASSERT_TRUE(p.ListBoxes("sub-1").has_value());
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"vm list -d -o json"}));

  // Each case ends in a ListBoxes error whose text starts with the expected prefix. A nullopt list
  // makes the VM list fail instead of answering.
  struct Case {
    const char* name;
    std::string sub;
    std::optional<std::string> list;  // nullopt: fails
    std::string error;
  } cases[] = {
      {"set fails, error unchanged", "sub-2", "[]",
       "failed to set subscription: exit status 1: unexpected account set --subscription sub-2"},
      {"list fails", "sub-1", std::nullopt, "failed to list VMs: exit status 1: ERROR: boom"},
      {"truncated", "sub-1", "[{\"name\": ", "failed to parse VM list: "},
      {"empty output", "sub-1", "", "failed to parse VM list: "},
      {"a subscription that is an option", "-h", "[]", "invalid subscription id '-h'"},
  };
  // The answer for the VM list is rescripted in every pass, so each case sees only its own output.
  // In the first case account set for sub-2 has no script and fails, which is why that error text
  // reads "unexpected".
  for (const auto& c : cases) {
    if (c.list) {
      runner->Answer("vm list -d -o json", *c.list);
    } else {
      runner->FailWith("vm list -d -o json", "exit status 1: ERROR: boom");
    }
    auto r = p.ListBoxes(c.sub);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().what().starts_with(c.error)) << c.name << ": " << r.error().what();
  }
  // The failed switch to sub-2 and the refused "-h" both leave the remembered subscription at
  // sub-1.
  EXPECT_EQ(p.SubscriptionID(), "sub-1");
}

// Prices come from cached offers keyed by the VM's own location, and the SKU is matched regardless
// of letter case. When that location has no offer for the size, another location's offer is used.
// When no location has one, the cost is only estimated.
TEST(AzureDBTest, ListBoxesPricesFromTheVMsOwnLocation) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  // Builds an offer for one location and SKU with two vCPUs. The Region fields after the location
  // and cloud are left empty or zero.
  auto offer = [](const char* loc, const char* sku, double price, double ram) {
    models::Offer o;
    o.Cloud = "azure";
    o.Region = {loc, "azure", loc, "", 0, 0};
    o.ProviderSKU = sku;
    o.VCPU = 2;
    o.RAMGb = ram;
    o.PricePerHour = price;
    return o;
  };
  // Offers sit in the database under azure:offers: followed by the location. Here eastus has
  // Standard_B2s at 0.5 an hour.
  ASSERT_TRUE((*db)->SetCache("azure:offers:eastus", models::OffersToJSON({offer("eastus", "Standard_B2s", 0.5, 4)})));
  ASSERT_TRUE(
      (*db)->SetCache("azure:offers:westeurope", models::OffersToJSON({offer("westeurope", "standard_b2s", 0.1, 4)})));
  ASSERT_TRUE(
      (*db)->SetCache("azure:offers:eastus2", models::OffersToJSON({offer("eastus2", "Standard_D2s_v3", 0.2, 8)})));
  // An entry that is not valid JSON must not stop the other entries from being used.
  ASSERT_TRUE((*db)->SetCache("azure:offers:broken", "{not json"));
  auto runner = std::make_shared<ScriptedRunner>();
  runner->Answer("account set --subscription s", "");
  runner->Answer("vm list -d -o json", Fixture("vm_list.json"));
  // No HTTP client is passed, so pricing here can only come from the database cache.
  AzureProvider a(*db, runner);
  auto boxes = a.ListBoxes("s");
  ASSERT_TRUE(boxes.has_value());
  // Box 0 is Standard_B2s in westeurope, whose offer is spelled standard_b2s at 0.1 an hour. The
  // case-insensitive match gives 0.1 × 730 = 73, rather than 0.5 × 730 from eastus.
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, 73);  // westeurope's own price, not eastus's
  EXPECT_FALSE((*boxes)[0].CostEstimated);
  // Box 1's size has no eastus offer, so the eastus2 offer is used: 0.2 × 730 = 146 a month. The 8
  // GB of RAM comes from that offer too.
  EXPECT_DOUBLE_EQ((*boxes)[1].CostPerMonth, 0.2 * 730);  // no eastus price: another location's
  EXPECT_DOUBLE_EQ((*boxes)[1].RAMGb, 8);
  // Box 2 matches no cached offer anywhere, so its cost is marked as estimated.
  EXPECT_TRUE((*boxes)[2].CostEstimated);
}

// A VM listed before its size's offers were cached has no RAM and an estimated cost; once an
// offer fetch caches them, the adapter says so and prices the box from them without a tool
// run, as a listing then would.
TEST(AzureDBTest, BoxesListedBeforeTheirOffersWereCachedArePricedOnceTheyAre) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  auto runner = std::make_shared<ScriptedRunner>();
  auto http = std::make_shared<ScriptedHTTP>();
  runner->Answer("account set --subscription s", "");
  runner->Answer("vm list -d -o json", Fixture("vm_list.json"));
  AzureProvider a(*db, runner, http);
  int told = 0;
  // told counts how often the provider announces that offers were newly cached.
  a.OffersCached().Listen([&] { ++told; });
  auto early = a.ListBoxes("s");
  ASSERT_TRUE(early.has_value());
  ASSERT_EQ((*early)[0].VMSize, "Standard_B2s");  // in westeurope
  EXPECT_TRUE((*early)[0].CostEstimated);
  EXPECT_DOUBLE_EQ((*early)[0].RAMGb, 0);
  // PriceFromCachedOffers returns false when no box could be priced from cached offers.
  EXPECT_FALSE(a.PriceFromCachedOffers(*early)) << "nothing cached yet";

  runner->Answer("vm list-sizes --location westeurope -o json", Fixture("list_sizes.json"));
  http->answer = platform::HTTPResponse{200, Fixture("prices.json")};
  // The first ListOffers for westeurope runs list-sizes and the price request, caches the result
  // and fires the announcement once.
  ASSERT_TRUE(a.ListOffers("westeurope").has_value());
  EXPECT_EQ(told, 1);
  // The second call is served from memory, so there is no new caching and no second announcement.
  ASSERT_TRUE(a.ListOffers("westeurope").has_value());
  EXPECT_EQ(told, 1) << "offers from memory are no news";

  const size_t runs = runner->calls.size();
  // The boxes in early are updated in place and true is returned. No az command runs, as the
  // unchanged call count shows.
  EXPECT_TRUE(a.PriceFromCachedOffers(*early));
  EXPECT_EQ(runner->calls.size(), runs) << "no tool run";
  auto listed = a.ListBoxes("s");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), early->size());
  // Each box priced in place must match field for field what a fresh listing now gives for the
  // same VM.
  for (size_t i = 0; i < early->size(); ++i) {
    const auto &got = (*early)[i], &want = (*listed)[i];
    EXPECT_EQ(got.VCPU, want.VCPU) << want.Name;
    EXPECT_DOUBLE_EQ(got.RAMGb, want.RAMGb) << want.Name;
    EXPECT_DOUBLE_EQ(got.CostPerMonth, want.CostPerMonth) << want.Name;
    EXPECT_EQ(got.CostEstimated, want.CostEstimated) << want.Name;
  }
  EXPECT_FALSE((*early)[0].CostEstimated);
  // Standard_B2s in westeurope costs 0.0416 an hour in prices.json: 0.0416 × 730 = 30.368 a month.
  // Its 4 GB of RAM comes from list_sizes.json.
  EXPECT_DOUBLE_EQ((*early)[0].CostPerMonth, 0.0416 * 730);
  EXPECT_DOUBLE_EQ((*early)[0].RAMGb, 4);
}

// Creation fixture: the group rg-web does not exist yet, and an SSH key is set, so vm create
// carries --ssh-key-values.
class AzureCreateTest : public AzureTest {
 protected:
  void SetUp() override {
    runner->Answer("group exists --name rg-web", "false\n");
    p.SetSSHKey("ssh-ed25519 AAAAkey me@here");
  }
  // Builds the exact vm create line the provider should run for box web in rg-web. The extra text
  // is appended to the end, after the key.
  std::string VMCreate(const std::string& extra = "") {
    return "vm create --resource-group rg-web --name web --image Ubuntu2404 --size Standard_B2s --location westeurope "
           "--admin-username azureuser --public-ip-address-allocation static --public-ip-sku Standard --output json "
           "--ssh-key-values ssh-ed25519 AAAAkey me@here" +
           extra;
  }
};

// A new group is created with the ManagedBy tag before the VM, and one open-port runs per port
// after it. The expected priorities are 1080 for port 80, 1443 for port 443 and 4096 for port
// 5901.
TEST_F(AzureCreateTest, ExactCommandsForANewGroupWithPorts) {
  // Only the 443 rule fails. The creation must still succeed, and the 5901 rule must still be
  // tried after it.
  runner->FailWith("vm open-port --resource-group rg-web --name web --port 443 --priority 1443", "exit status 1: x");
  runner->Answer(VMCreate(), testkit::Fixture("azure", "vm_create.json"));
  auto r = p.CreateBox("web", "rg-web", "westeurope", "Standard_B2s", "Ubuntu2404", "", {80, 443, 5901});
  ASSERT_TRUE(r.has_value()) << r.error().what();  // a refused port never fails the creation
  EXPECT_EQ(*r,
            "/subscriptions/11111111-2222-3333-4444-555555555555/resourceGroups/rg-twin/providers/"
            "Microsoft.Compute/virtualMachines/twin");  // what the answer names, as the listing gives it
  // The full order: the existence check, group create, vm create, then the ports in the order
  // given.
  EXPECT_EQ(runner->calls, (std::vector<std::string>{
                               "group exists --name rg-web",
                               "group create --name rg-web --location westeurope --tags ManagedBy=TARNWIG -o json",
                               VMCreate(),
                               "vm open-port --resource-group rg-web --name web --port 80 --priority 1080",
                               "vm open-port --resource-group rg-web --name web --port 443 --priority 1443",
                               "vm open-port --resource-group rg-web --name web --port 5901 --priority 4096",
                           }));
  // The key is one argument, not split at its blanks.
  EXPECT_EQ(runner->argv[2].back(), "ssh-ed25519 AAAAkey me@here");
}

// An existing group is reused only if its tags carry the mark. An unreadable existence check,
// unreadable tags or an answer other than true or false stops the creation before vm create.
TEST_F(AzureCreateTest, ResourceGroupRules) {
  struct Case {
    const char* name;
    std::optional<std::string> exists;  // nullopt: group exists fails
    std::optional<std::string> tags;    // nullopt: group show fails
    std::string error;                  // empty: created
    std::vector<std::string> calls;
  } cases[] = {
      {"the user's own group is never reused",
       "true\n",
       R"({"env": "prod"})",
       "resource group rg-web already exists and was not created by tarnwig; choose another box name",
       {"group exists --name rg-web", "group show --name rg-web --query tags -o json"}},
      {"a group without tags",
       "true",
       "null",
       "resource group rg-web already exists and was not created by tarnwig; choose another box name",
       {"group exists --name rg-web", "group show --name rg-web --query tags -o json"}},
      {"a group left by an earlier try is reused",
       "true",
       R"({"ManagedBy": "TARNWIG"})",
       "",
       {"group exists --name rg-web", "group show --name rg-web --query tags -o json", ""}},
      {"tags cannot be read",
       "true",
       std::nullopt,
       "failed to create resource group: exit status 1: denied",
       {"group exists --name rg-web", "group show --name rg-web --query tags -o json"}},
      {"group exists fails",
       std::nullopt,
       std::nullopt,
       "failed to create resource group: exit status 1: denied",
       {"group exists --name rg-web"}},
      {"an answer that is neither",
       "maybe",
       std::nullopt,
       "failed to create resource group: unexpected answer from group exists: 'maybe'",
       {"group exists --name rg-web"}},
  };
  // answers is cleared as well as calls, so no script from the case before leaks in. The ok
  // prefixes still let group create and vm create succeed.
  for (const auto& c : cases) {
    runner->calls.clear();
    runner->answers.clear();
    if (c.exists) {
      runner->Answer("group exists --name rg-web", *c.exists);
    } else {
      runner->FailWith("group exists --name rg-web", "exit status 1: denied");
    }
    if (c.tags) {
      runner->Answer("group show --name rg-web --query tags -o json", *c.tags);
    } else {
      runner->FailWith("group show --name rg-web --query tags -o json", "exit status 1: denied");
    }
    auto r = p.CreateBox("web", "rg-web", "westeurope", "Standard_B2s", "Ubuntu2404", "", {});
    std::vector<std::string> want = c.calls;
    // An empty last entry stands for the vm create line, filled in here from VMCreate(). The
    // reused-group case shows no group create, because the group is already there.
    if (!want.empty() && want.back().empty()) want.back() = VMCreate();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().what();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().what(), c.error) << c.name;
    }
    EXPECT_EQ(runner->calls, want) << c.name;
  }
}

// A group this program is deleting is still there until the deletion ends and takes every
// VM in it along: a rental of that name waits for it to go.
TEST_F(AzureCreateTest, ARentalNeverGoesIntoAGroupBeingDeleted) {
  // After a group delete, creating a box of the same name is refused while group exists still says
  // true. It goes ahead when the group is gone, or when a later listing shows the group back as
  // Succeeded, which means its deletion failed.
  const std::string webVM =
      R"([{"name": "web", "id": "/x/web", "resourceGroup": "rg-web", "powerState": "VM running"}])";
  // Builds a group list with rg-web marked and in the given provisioning state.
  auto groups = [](const char* state) {
    return std::string(
               R"([{"name": "rg-web", "tags": {"ManagedBy": "TARNWIG"}, "properties": {"provisioningState": ")") +
           state + "\"}}]";
  };
  struct Case {
    const char* name;
    const char* exists;       // what `group exists` answers at the rental
    const char* listedAfter;  // the group's state in a listing after the delete; null: none
    bool made;
  } cases[] = {
      {"the group is still there", "true", nullptr, false},
      {"the group is still there, listed as Deleting", "true", "Deleting", false},
      {"the group is gone", "false", nullptr, true},
      {"its deletion failed: the group is listed back", "true", "Succeeded", true},
  };
  // Each case gets a new runner and provider, so no deletion or listing state carries over between
  // cases.
  for (const auto& c : cases) {
    auto run = std::make_shared<ScriptedRunner>();
    AzureProvider a(nullptr, run, http);
    a.SetSSHKey("ssh-ed25519 AAAAkey me@here");
    run->Answer("account set --subscription sub-1", "");
    run->Answer("vm list -d -o json", webVM);
    run->Answer("group list -o json", groups("Succeeded"));
    run->Answer("group show --name rg-web --query tags -o json", R"({"ManagedBy": "TARNWIG"})");
    run->Answer("group delete --name rg-web --yes --no-wait", "");
    // The listing first records rg-web as a marked group. DeleteBox then reads its tags and
    // deletes the whole group with --no-wait.
    ASSERT_TRUE(a.ListBoxes("sub-1").has_value()) << c.name;
    ASSERT_TRUE(a.DeleteBox("web", "rg-web").has_value()) << c.name;
    // Only when a listing after the delete is given does the provider learn the group's later
    // state. A null listedAfter skips that listing.
    if (c.listedAfter) {
      run->Answer("group list -o json", groups(c.listedAfter));
      ASSERT_TRUE(a.ListBoxes("sub-1").has_value()) << c.name;
    }
    // What group exists answers at the moment of the rental decides, together with the recorded
    // deletion, whether creation goes on.
    run->Answer("group exists --name rg-web", c.exists);
    auto r = a.CreateBox("web", "rg-web", "westeurope", "Standard_B2s", "Ubuntu2404", "", {});
    EXPECT_EQ(r.has_value(), c.made) << c.name;
    if (!c.made) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().what(),
                "resource group rg-web is still being deleted; wait until it is gone or choose another box name")
          << c.name;
    }
    EXPECT_EQ(run->Count("vm create"), c.made ? 1 : 0) << c.name;
    // group create runs only when the group does not exist. In the failed-deletion case the group
    // still exists and is reused as it is.
    EXPECT_EQ(run->Count("group create"), std::string(c.exists) == "false" ? 1 : 0) << c.name;
  }
}

// Checks on names, groups, architecture and generation refuse the request before any command runs.
// A URN the location does not offer stops the creation before any group command.
TEST_F(AzureCreateTest, RefusalsBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::string box, group, size, image;
    std::string error;
  } cases[] = {
      {"name that is an option", "-h", "rg-web", "Standard_B2s", "Ubuntu2404", "invalid box name '-h'"},
      {"name with a shell character", "a&calc", "rg-web", "Standard_B2s", "Ubuntu2404", "invalid box name 'a&calc'"},
      {"name too long", std::string(65, 'a'), "rg-web", "Standard_B2s", "Ubuntu2404", "invalid box name"},
      {"group that is an option", "web", "--yes", "Standard_B2s", "Ubuntu2404",
       "invalid resource group \"--yes\": it starts with '-'"},
      {"ARM size, x86 image", "web", "rg-web", "Standard_D2ps_v5", "Ubuntu2404",
       "architecture mismatch: ARM VM size 'Standard_D2ps_v5' requires ARM image (got 'Ubuntu2404')"},
      {"x86 size, ARM image", "web", "rg-web", "Standard_B2s", "Canonical:ubuntu-24_04-lts:server-arm64:latest",
       "architecture mismatch: x86 VM size 'Standard_B2s' requires x86 image (got "
       "'Canonical:ubuntu-24_04-lts:server-arm64:latest')"},
      {"generation-1 size with a generation-2 alias", "web", "rg-web", "Standard_A1_v2", "Ubuntu2204",
       "VM size 'Standard_A1_v2' does not support Hypervisor Generation 2 (required by image 'Ubuntu2204'). Please "
       "choose a Gen2-compatible VM size like Standard_B1s, Standard_B2s, Standard_D2s_v3, or any newer generation "
       "VM series. See: https://"},
  };
  // runner->calls is cleared in every pass, so the empty check at the end belongs to that case
  // alone.
  for (const auto& c : cases) {
    runner->calls.clear();
    auto r = p.CreateBox(c.box, c.group, "westeurope", c.size, c.image, "", {80});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().what().starts_with(c.error)) << c.name << ": " << r.error().what();
    EXPECT_TRUE(runner->calls.empty()) << c.name;
  }
  // An ARM size with an ARM image passes the architecture check.
  runner->Answer("group exists --name rg-arm", "false");
  // A URN image is checked in two steps: its existence in the location, then its hypervisor
  // generation, read from the tsv query.
  runner->Answer("vm image show --urn Canonical:ubuntu-24_04-lts:server-arm64:latest --location westeurope -o json",
                 "{}");
  runner->Answer(
      "vm image show --urn Canonical:ubuntu-24_04-lts:server-arm64:latest --location westeurope --query "
      "hyperVGeneration -o tsv",
      "V2\n");
  // Standard_D2pls_v5 counts as an ARM size here, and the arm64 URN as an ARM image, so the
  // architecture check passes. V2 is then accepted for this size.
  EXPECT_TRUE(p.CreateBox("arm", "rg-arm", "westeurope", "Standard_D2pls_v5",
                          "Canonical:ubuntu-24_04-lts:server-arm64:latest", "", {})
                  .has_value());
  // A URN the location lacks stops before the group.
  runner->calls.clear();
  // Foo:bar:baz:latest has no scripted image show, so the lookup fails and the creation stops with
  // the region error.
  auto r = p.CreateBox("web", "rg-web", "westeurope", "Standard_B2s", "Foo:bar:baz:latest", "", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(),
            "image validation failed: image 'Foo:bar:baz:latest' is not available in region 'westeurope'");
  EXPECT_EQ(runner->Count("group"), 0);
}

// A provider with no SSH key asks az to generate keys. A script travels as a temporary
// tarnwig-init- file that is gone once the create returns. A failed vm create opens no ports.
TEST_F(AzureCreateTest, ScriptKeysAndFailure) {
  // nokey shares the fixture's runner, so the group exists answer from SetUp applies, but it never
  // had SetSSHKey called.
  AzureProvider nokey(nullptr, runner, http);
  auto r = nokey.CreateBox("web", "rg-web", "westeurope", "Standard_B2s", "Ubuntu2404", "#!/bin/sh\necho hi\n", {});
  ASSERT_TRUE(r.has_value()) << r.error().what();
  // With no ports the last recorded call is vm create. Its last three arguments are the key flag,
  // --custom-data and the file path.
  const auto& args = runner->argv.back();
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[args.size() - 3], "--generate-ssh-keys");
  EXPECT_EQ(args[args.size() - 2], "--custom-data");
  EXPECT_TRUE(std::filesystem::path(args.back()).filename().string().starts_with("tarnwig-init-"));
  EXPECT_FALSE(std::filesystem::exists(args.back()));

  // Only this exact vm create line fails. group exists and group create still answer as scripted.
  runner->FailWith(VMCreate(), "exit status 1: QuotaExceeded");
  r = p.CreateBox("web", "rg-web", "westeurope", "Standard_B2s", "Ubuntu2404", "", {80});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "failed to create VM: exit status 1: QuotaExceeded");
  EXPECT_EQ(runner->Count("vm open-port"), 0);
}

// az reads the --custom-data file as UTF-8 and sends it Latin-1 encoded, so only an ASCII
// file arrives unchanged. A script with other bytes goes inside an ASCII wrapper; run as
// the VM runs it, the wrapper puts the script's exact bytes next to itself, runs them with
// the script's own exit status and leaves nothing behind.
TEST_F(AzureCreateTest, ScriptReachesTheVMByteForByte) {
  // The tail makes a script copy itself ($0) to the file named in $OUT and exit with 7. The
  // wrapped cases can then prove that the bytes, the exit status and the cleanup are all right.
  const std::string tail = "cat \"$0\" > \"$OUT\"\nexit 7\n";
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"ASCII, with CR LF line ends", "#!/bin/sh\r\necho hi\r\n"},
      {"Latin-1 letters", "#!/bin/sh\n# caf\xc3\xa9\n" + tail},
      {"beyond Latin-1, as in the NGINX preset's heading", "#!/bin/sh\n# \xf0\x9f\x8c\x90 NGINX \xe2\x9c\x93\n" + tail},
      {"bytes that are no UTF-8", "#!/bin/sh\n# \xff\xfe\x80\n" + tail},
  };
  // customData is reset so that a vm create which sent no file would show up as missing, rather
  // than as the previous case's bytes.
  for (const auto& c : cases) {
    runner->customData.reset();
    ASSERT_TRUE(p.CreateBox("web", "rg-web", "westeurope", "Standard_B2s", "Ubuntu2404", c.script, {80}).has_value())
        << c.name;
    // The command line and the ports are as for any script.
    ASSERT_EQ(runner->Count("vm create"), &c - cases + 1) << c.name;
    // The last call is the open-port for port 80, so the vm create arguments are the
    // second-to-last argv.
    const auto& args = runner->argv[runner->argv.size() - 2];
    ASSERT_EQ(args[args.size() - 2], "--custom-data") << c.name;
    EXPECT_TRUE(std::filesystem::path(args.back()).filename().string().starts_with("tarnwig-init-")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(args.back())) << c.name;
    EXPECT_EQ(runner->calls.back(), "vm open-port --resource-group rg-web --name web --port 80 --priority 1080");
    ASSERT_TRUE(runner->customData.has_value()) << c.name;
    const std::string& sent = *runner->customData;
    // An all-ASCII script must reach az unchanged. Any byte of 0x80 or above means it has to
    // arrive wrapped.
    const bool ascii = std::ranges::all_of(c.script, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii) {
      EXPECT_EQ(sent, c.script) << c.name;
      continue;
    }
    EXPECT_TRUE(std::ranges::all_of(sent, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) << c.name;
    ASSERT_TRUE(sent.starts_with("#!/bin/sh\n")) << c.name;

    // The wrapper runs in its own temporary folder named part-001, so the test can list afterwards
    // exactly which files it left there.
    char dir[] = "/tmp/tarnwig-customdata-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::filesystem::path part = std::filesystem::path(dir) / "part-001",
                                out = std::filesystem::path(dir) / "out";
    std::ofstream(part, std::ios::binary) << sent;
    // Runs the wrapper with sh, as the VM would, with OUT pointing at the file the tail writes to.
    auto ran = platform::Run({.argv = {"sh", part.string()}, .extraEnv = {{"OUT", out.string()}}});
    ASSERT_TRUE(ran.has_value()) << c.name;
    EXPECT_EQ(ran->exitCode, 7) << c.name << ": " << ran->err;
    std::ifstream in(out, std::ios::binary);
    std::stringstream landed;
    landed << in.rdbuf();
    // The bytes the script wrote out of $0 must equal the original script, which shows the wrapper
    // rebuilt it exactly.
    EXPECT_EQ(landed.str(), c.script) << c.name;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::ranges::sort(left);
    // Only the wrapper itself and the output file may remain, so anything the wrapper unpacked has
    // been removed.
    EXPECT_EQ(left, (std::vector<std::string>{"out", "part-001"})) << c.name;
    std::filesystem::remove_all(dir);
  }
}

// Each operation runs one exact line and puts its own prefix in front of the tool's error. Delete
// first reads the group tags. Option-like arguments are refused with no command run.
TEST_F(AzureTest, BoxOperationsExactLines) {
  // The tags carry the mark, so DeleteBox takes the whole group rather than the VM alone.
  runner->Answer("group show --name rg-web --query tags -o json", R"({"ManagedBy": "TARNWIG"})");
  struct Case {
    const char* name;
    std::function<Status()> op;
    std::string line, failText;
    std::vector<std::string> before = {};
  } cases[] = {
      {"start", [&] { return p.PowerOn("web", "rg-web"); }, "vm start --resource-group rg-web --name web",
       "failed to start VM"},
      {"stop", [&] { return p.PowerOff("web", "rg-web"); }, "vm stop --resource-group rg-web --name web",
       "failed to stop VM"},
      {"resize", [&] { return p.ResizeBox("web", "rg-web", "Standard_B4ms"); },
       "vm resize --resource-group rg-web --name web --size Standard_B4ms", "failed to resize VM"},
      {"delete",
       [&] { return p.DeleteBox("web", "rg-web"); },
       "group delete --name rg-web --yes --no-wait",
       "failed to delete resource group",
       {"group show --name rg-web --query tags -o json"}},
      {"delete the VM alone", [&] { return p.DeleteVM("web", "rg-web"); },
       "vm delete --resource-group rg-web --name web --yes", "failed to delete VM"},
  };
  // Each case first succeeds with an empty answer, then is rescripted to fail on the same line.
  // The second call checks the error prefix.
  for (const auto& c : cases) {
    runner->calls.clear();
    runner->Answer(c.line, "");
    EXPECT_TRUE(c.op().has_value()) << c.name;
    std::vector<std::string> want = c.before;
    want.push_back(c.line);
    EXPECT_EQ(runner->calls, want) << c.name;
    runner->FailWith(c.line, "exit status 3: ERROR: (ResourceNotFound) gone");
    auto r = c.op();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().what(), c.failText + ": exit status 3: ERROR: (ResourceNotFound) gone") << c.name;
  }
  // The three calls below each carry a value that starts with '-', so each must fail before
  // anything runs.
  runner->calls.clear();
  EXPECT_FALSE(p.PowerOn("-h", "rg").has_value());
  EXPECT_FALSE(p.ResizeBox("web", "rg", "--help").has_value());
  EXPECT_FALSE(p.DeleteBox("web", "-rg").has_value());
  EXPECT_TRUE(runner->calls.empty());
}

// A listed VM keeps the name the provider allowed ("app.eu"); only a new box follows the
// creation rule.
TEST_F(AzureTest, ListedNamesAreArgumentsNotNewNames) {
  // Names of existing VMs, such as one with a dot, are passed through as arguments. They are
  // refused only when they start with '-' or hold a control character.
  struct Case {
    const char* name;
    std::function<Status()> op;
    std::string line;
  } cases[] = {
      {"start", [&] { return p.PowerOn("app.eu", "other-rg"); }, "vm start --resource-group other-rg --name app.eu"},
      {"stop", [&] { return p.PowerOff("app.eu", "other-rg"); }, "vm stop --resource-group other-rg --name app.eu"},
      {"resize", [&] { return p.ResizeBox("app.eu", "other-rg", "Standard_B2s"); },
       "vm resize --resource-group other-rg --name app.eu --size Standard_B2s"},
      {"delete", [&] { return p.DeleteVM("app.eu", "other-rg"); },
       "vm delete --resource-group other-rg --name app.eu --yes"},
  };
  for (const auto& c : cases) {
    runner->calls.clear();
    runner->Answer(c.line, "");
    auto r = c.op();
    EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().what();
    EXPECT_EQ(runner->calls, std::vector<std::string>{c.line}) << c.name;
  }
  runner->calls.clear();
  EXPECT_EQ(p.PowerOff("-h", "other-rg").error().what(), "invalid box name \"-h\": it starts with '-'");
  // The literal is split so that \x1b ends before the b. A hex escape goes on through every hex
  // digit after it, and b is a hex digit.
  EXPECT_EQ(p.ResizeBox("a\x1b"
                        "b",
                        "other-rg", "Standard_B2s")
                .error()
                .what(),
            "invalid box name: it holds a control character");
  EXPECT_EQ(p.DeleteVM("--yes", "other-rg").error().what(), "invalid box name \"--yes\": it starts with '-'");
  // The same dotted name is refused for a new box, and that refusal uses the creation wording.
  auto created = p.CreateBox("app.eu", "rg-app", "westeurope", "Standard_B2s", "Ubuntu2404", "", {});
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().what().starts_with("invalid box name 'app.eu': ")) << created.error().what();
  EXPECT_TRUE(runner->calls.empty());
}

// The whole group goes only when it carries the mark (tag name in any case, value exact);
// the user's own group loses the VM alone.
TEST_F(AzureTest, DeleteTakesTheGroupOnlyWithTheMark) {
  // Delete reads the group's tags first. The tag name matches in any case, but the value must be
  // exactly TARNWIG. Without the mark, or with no tags at all, only the VM is deleted.
  const std::string show = "group show --name other-rg --query tags -o json";
  const std::string groupDelete = "group delete --name other-rg --yes --no-wait";
  const std::string vmDelete = "vm delete --resource-group other-rg --name app.eu --yes";
  struct Case {
    const char* name;
    std::optional<std::string> tags;  // nullopt: group show fails
    std::vector<std::string> calls;
    std::string error;  // empty: done
  } cases[] = {
      {"marked", "{\n  \"ManagedBy\": \"TARNWIG\"\n}\n", {show, groupDelete}, ""},
      {"tag name in another case", R"({"managedby": "TARNWIG"})", {show, groupDelete}, ""},
      {"no tags: az prints nothing", "", {show, vmDelete}, ""},
      {"the user's own tags", R"({"owner": "someone"})", {show, vmDelete}, ""},
      {"value in another case", R"({"ManagedBy": "tarnwig"})", {show, vmDelete}, ""},
      {"tags cannot be read",
       std::nullopt,
       {show},
       "failed to read resource group tags: exit status 3: ResourceGroupNotFound"},
  };
  // Both delete lines are scripted in every case, so the call list alone shows which one the
  // provider chose.
  for (const auto& c : cases) {
    runner->calls.clear();
    runner->answers.clear();
    runner->Answer(groupDelete, "");
    runner->Answer(vmDelete, "");
    if (c.tags) {
      runner->Answer(show, *c.tags);
    } else {
      runner->FailWith(show, "exit status 3: ResourceGroupNotFound");
    }
    auto r = p.DeleteBox("app.eu", "other-rg");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().what();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().what(), c.error) << c.name;
    }
    EXPECT_EQ(runner->calls, c.calls) << c.name;
  }
}

// One group listing tells which listed boxes own their group; it is asked again only for a
// group not seen yet, or in another subscription.
TEST_F(AzureTest, ListBoxesMarksTheGroupsThisProgramMade) {
  // The marks lambda lists boxes for the remembered subscription, or for sub-1 before one is set.
  // It maps each box name to whether its group carries the mark.
  runner->Answer("account set --subscription sub-1", "");
  runner->Answer("account set --subscription sub-2", "");
  runner->Answer("vm list -d -o json", Fixture("vm_list.json"));
  // With the group list failing, every box reads unmarked while the listing itself still succeeds.
  runner->FailWith("group list -o json", "exit status 1: ERROR: denied");
  auto marks = [&] {
    auto boxes = p.ListBoxes(p.SubscriptionID().empty() ? "sub-1" : p.SubscriptionID());
    EXPECT_TRUE(boxes.has_value());
    std::map<std::string, bool> out;
    for (const auto& b : boxes.value_or(std::vector<models::Box>{})) out[b.Name] = b.ResourceGroupMarked;
    return out;
  };
  // Without the listing nothing counts as marked, and the listing itself still works.
  EXPECT_EQ(marks(), (std::map<std::string, bool>{{"web", false}, {"db", false}, {"win", false}, {"odd", false}}));
  // One group list was tried. Because it failed, no group became known, so the next listing asks
  // again.
  EXPECT_EQ(runner->Count("group list"), 1);

  // rg-web marked, rg-db marked with the tag name in lower case, rg-win without tags,
  // rg-odd with the value in lower case.
  runner->Answer("group list -o json", Fixture("group_list.json"));
  const std::map<std::string, bool> want = {{"web", true}, {"db", true}, {"win", false}, {"odd", false}};
  EXPECT_EQ(marks(), want);
  // The second listing asked for groups, and a third one does not, because every group of the
  // listed VMs is known by then.
  EXPECT_EQ(runner->Count("group list"), 2);
  EXPECT_EQ(marks(), want);
  EXPECT_EQ(runner->Count("group list"), 2);  // every group known

  // A VM in a group not seen yet (the provider may write the name in capitals).
  runner->Answer("vm list -d -o json", R"([{"name": "new", "resourceGroup": "RG-NEW"}])");
  // The VM names RG-NEW in capitals while the group list says rg-new. The match ignores case, and
  // a group not seen before causes one more group list.
  runner->Answer("group list -o json", R"([{"name": "rg-new", "tags": {"ManagedBy": "TARNWIG"}}])");
  EXPECT_EQ(marks(), (std::map<std::string, bool>{{"new", true}}));
  EXPECT_EQ(runner->Count("group list"), 3);

  // Another subscription: the same group names are other groups.
  runner->Answer("group list -o json", R"([{"name": "rg-new", "tags": null}])");
  // Changing the subscription makes the known groups unknown again. The same name in sub-2 is read
  // afresh, here without tags.
  ASSERT_TRUE(p.SetSubscription("sub-2").has_value());
  EXPECT_EQ(marks(), (std::map<std::string, bool>{{"new", false}}));
  EXPECT_EQ(runner->Count("group list"), 4);
}

// Azure lists the VMs of a group it is deleting (running, or "Deleting") for a while after
// `group delete --no-wait`: they stay out of the listing until a group list begun after the
// delete shows the group back, its deletion failed.
TEST_F(AzureTest, TheVMsOfADeletedGroupStayOutUntilTheGroupIsBack) {
  // After the delete, VMs of rg-web stay out of every listing while that group is deleting,
  // missing or not yet listed again. The case "RG-WEB" checks that the group name is matched
  // regardless of case.
  const std::string web =
      R"({"name": "web", "id": "/x/web", "resourceGroup": "RG-WEB", "powerState": "VM running", "provisioningState": "Succeeded"})";
  const std::string webGoing =
      R"({"name": "web", "id": "/x/web", "resourceGroup": "rg-web", "powerState": "VM running", "provisioningState": "Deleting"})";
  const std::string db = R"({"name": "db", "id": "/x/db", "resourceGroup": "rg-db", "powerState": "VM running"})";
  const std::string dbGoing =
      R"({"name": "db", "id": "/x/db", "resourceGroup": "rg-db", "powerState": "VM running", "provisioningState": "Deleting"})";
  // Joins the given VM objects into one JSON array, putting a comma before each one after the
  // first.
  auto vms = [](std::vector<std::string> each) {
    std::string out = "[";
    for (const auto& e : each) out += (out.size() > 1 ? "," : "") + e;
    return out + "]";
  };
  // rg-db is always listed and marked. rg-web follows in the given state, or is left out when the
  // state is null.
  auto groups = [](const char* webState) {  // null: rg-web is gone
    std::string out =
        R"([{"name": "rg-db", "tags": {"ManagedBy": "TARNWIG"}, "properties": {"provisioningState": "Succeeded"}})";
    if (webState)
      out += std::string(
                 R"(, {"name": "rg-web", "tags": {"ManagedBy": "TARNWIG"}, "properties": {"provisioningState": ")") +
             webState + "\"}}";
    return out + "]";
  };
  // One listing after the delete: what the VM and group lists answer, the sorted "name:state"
  // result, and how many group lists that listing ran.
  struct Step {
    std::string vms;
    std::optional<std::string> groups;  // nullopt: group list fails
    std::string want;                   // "name:state" of each box, by name
    int groupLists;                     // group lists this listing ran
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"listed running while Azure deletes the group",
       {{vms({web, db}), groups("Deleting"), "db:running", 1}, {vms({web, db}), groups("Deleting"), "db:running", 1}}},
      {"listed as Deleting", {{vms({webGoing, db}), groups("Deleting"), "db:running", 1}}},
      {"the group list fails", {{vms({web, db}), std::nullopt, "db:running", 1}}},
      {"gone from the VM list, listed again later",
       {{vms({db}), groups("Deleting"), "db:running", 0}, {vms({web, db}), groups("Deleting"), "db:running", 1}}},
      {"the group is gone before its VM", {{vms({web, db}), groups(nullptr), "db:running", 1}}},
      {"the deletion failed: back",
       {{vms({web, db}), groups("Deleting"), "db:running", 1},
        {vms({web, db}), groups("Succeeded"), "db:running web:running", 1},
        {vms({web, db}), groups("Succeeded"), "db:running web:running", 0}}},
      {"another group's VM being deleted reads deleting",
       {{vms({web, dbGoing}), groups("Deleting"), "db:deleting", 1}}},
  };
  // Each case starts from a fresh provider that has listed both VMs and then deleted rg-web.
  for (const auto& c : cases) {
    auto run = std::make_shared<ScriptedRunner>();
    AzureProvider a(nullptr, run, http);
    run->Answer("account set --subscription sub-1", "");
    run->Answer("vm list -d -o json", vms({web, db}));
    run->Answer("group list -o json", groups("Succeeded"));
    run->Answer("group show --name rg-web --query tags -o json", R"({"ManagedBy": "TARNWIG"})");
    run->Answer("group delete --name rg-web --yes --no-wait", "");
    // Both VMs are listed before the delete, and all groups are known from this listing.
    ASSERT_EQ(a.ListBoxes("sub-1").value().size(), 2u) << c.name;
    ASSERT_TRUE(a.DeleteBox("web", "rg-web").has_value()) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      run->Answer("vm list -d -o json", s.vms);
      if (s.groups) {
        run->Answer("group list -o json", *s.groups);
      } else {
        run->FailWith("group list -o json", "exit status 1: ERROR: denied");
      }
      // The difference in the group list count shows whether this listing asked for groups, given
      // that a hidden VM was present.
      const int before = run->Count("group list");
      auto boxes = a.ListBoxes("sub-1");
      ASSERT_TRUE(boxes.has_value()) << c.name;
      std::vector<std::string> got;
      for (const auto& b : *boxes) got.push_back(b.Name + ":" + b.State);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(platform::JoinArgs(got), s.want) << c.name << ", listing " << i + 1;
      // A listing that has no rg-web VM runs no group list. Once the group is seen back as
      // Succeeded, later listings run none either.
      EXPECT_EQ(run->Count("group list") - before, s.groupLists) << c.name << ", listing " << i + 1;
    }
  }
}

// A group list begun before the delete was accepted cannot tell that it failed.
TEST_F(AzureTest, AGroupListBegunBeforeTheDeleteDoesNotBringTheVMBack) {
  // A group list that began before the delete was accepted cannot bring the hidden VM back, even
  // though it shows the group as Succeeded. A list begun after the delete can.
  runner->Answer("account set --subscription sub-1", "");
  runner->Answer("vm list -d -o json",
                 R"([{"name": "web", "id": "/x/web", "resourceGroup": "rg-web", "powerState": "VM running"}])");
  runner->Answer(
      "group list -o json",
      R"([{"name": "rg-web", "tags": {"ManagedBy": "TARNWIG"}, "properties": {"provisioningState": "Succeeded"}}])");
  runner->Answer("group show --name rg-web --query tags -o json", R"({"ManagedBy": "TARNWIG"})");
  runner->Answer("group delete --name rg-web --yes --no-wait", "");
  // The first listing begins its group list first; the delete ends while it lists the VMs.
  bool deleted = false;
  // On the first vm call the handler deletes the group. At that point this listing's group list
  // has already begun. The handler returns nullopt every time, so it only hooks the call and the
  // answers still come from the script.
  runner->handler = [&](const std::vector<std::string>& args) -> std::optional<CommandOutput> {
    if (args[0] == "vm" && !deleted) {
      deleted = true;
      EXPECT_TRUE(p.DeleteBox("web", "rg-web").has_value());
    }
    return std::nullopt;
  };
  auto boxes = p.ListBoxes("sub-1");
  ASSERT_TRUE(boxes.has_value());
  EXPECT_TRUE(deleted);
  // The streamed text is only evaluated when the check fails, so (*boxes)[0] is read only when the
  // list is not empty.
  EXPECT_TRUE(boxes->empty()) << (*boxes)[0].State;
  // One begun after it, with the group back, does.
  boxes = p.ListBoxes("sub-1");
  ASSERT_TRUE(boxes.has_value());
  ASSERT_EQ(boxes->size(), 1u);
  EXPECT_EQ((*boxes)[0].State, "running");
}

// The first listing must begin the group list without waiting for the VM list to finish. Otherwise
// the vm handler below would wait its full five seconds.
TEST_F(AzureTest, TheFirstListingAsksForTheGroupsBesideTheVMList) {
  // A runner whose Begin starts the run at once, as the real one does.
  class EarlyRunner : public ScriptedRunner {
   public:
    // Begin schedules the run on a task pool at once and returns a function that yields its
    // output, so both lists can be in progress at the same time.
    std::function<CommandOutput()> Begin(const std::vector<std::string>& args) override {
      return BeginOnPool<CommandOutput>(
          *pool, [this, args] { return Run(args); }, [](CommandOutput out) { return out; });
    }
    std::shared_ptr<platform::TaskPool> pool = platform::NewTaskPool();
  };
  auto early = std::make_shared<EarlyRunner>();
  early->Answer("account set --subscription sub-1", "");
  early->Answer("vm list -d -o json", Fixture("vm_list.json"));
  early->Answer("group list -o json", Fixture("group_list.json"));
  std::mutex mu;
  std::condition_variable cv;
  bool groupsAsked = false;
  // The vm call blocks until the group call has started, or for five seconds at most. Both sides
  // take mu, so groupsAsked is read and written under the lock.
  early->handler = [&](const std::vector<std::string>& a) -> std::optional<CommandOutput> {
    std::unique_lock lock(mu);
    if (a[0] == "group") {
      groupsAsked = true;
      cv.notify_all();
    } else if (a[0] == "vm") {
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return groupsAsked; });
    }
    return std::nullopt;
  };
  AzureProvider a(nullptr, early, http);
  const auto t0 = std::chrono::steady_clock::now();
  auto boxes = a.ListBoxes("sub-1");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  // Returning in under five seconds shows the group list was begun before the VM list ended.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the group list waited for the VM list";
  EXPECT_TRUE((*boxes)[0].ResourceGroupMarked);
  // Every group known now: later listings ask for none.
  early->handler = nullptr;
  ASSERT_TRUE(a.ListBoxes("sub-1").has_value());
  EXPECT_EQ(early->Count("group list"), 1);
}

TEST_F(AzureTest, VMSizes) {
  // Sizes come from list-skus first. When that fails, list-sizes is used. The result is kept in
  // memory for each location.
  const std::string skus = "vm list-skus --location eastus --resource-type virtualMachines --query [].name -o json";
  const std::string sizes = "vm list-sizes --location eastus --query [].name -o json";
  // list-skus fails here. The list-sizes answer, with a warning line in front, supplies the sizes
  // instead.
  runner->FailWith(skus, "exit status 1: x");
  runner->Answer(sizes, "WARNING: w\n" + Fixture("sku_names.json"));
  auto r = p.GetVMSizes("eastus");
  ASSERT_TRUE(r.has_value()) << r.error().what();
  EXPECT_EQ(r->front(), "Standard_B1s");
  EXPECT_EQ(runner->calls, (std::vector<std::string>{skus, sizes}));
  EXPECT_EQ(p.GetVMSizes("eastus").value(), *r);  // from memory
  EXPECT_EQ(runner->calls.size(), 2u);

  runner->FailWith("vm list-skus --location westus --resource-type virtualMachines --query [].name -o json",
                   "exit status 1: a");
  runner->FailWith("vm list-sizes --location westus --query [].name -o json", "exit status 1: b");
  // When both commands fail, the error carries the text of the list-sizes failure.
  EXPECT_EQ(p.GetVMSizes("westus").error().what(), "failed to list VM sizes: exit status 1: b");
  runner->Answer("vm list-skus --location northeurope --resource-type virtualMachines --query [].name -o json", "{}");
  // A successful list-skus answer that is an object instead of a list is a parse error. It does
  // not fall through to list-sizes.
  EXPECT_TRUE(p.GetVMSizes("northeurope").error().what().starts_with("failed to parse VM sizes: "));
}

TEST_F(AzureTest, ImagesAndGenerations) {
  // A failed image list gives the fallback aliases and does not store them. A later good list
  // returns its URNs together with the aliases, each name once.
  const std::string list = "vm image list --location eastus --query [].urn -o json";
  runner->FailWith(list, "exit status 1: x");
  EXPECT_EQ(p.GetImages("eastus").value(), azure::FallbackImageAliases());
  runner->Answer(list, Fixture("image_urns.json"));
  auto images = p.GetImages("eastus");  // the fall-back was not kept
  ASSERT_TRUE(images.has_value());
  // 17 entries in all. A URN that also appears among the aliases counts only once.
  EXPECT_EQ(images->size(), 3u + 14u);  // "Debian:debian-11:11:latest" is not added twice
  EXPECT_EQ((*images)[1], "Canonical:ubuntu-24_04-lts:server-arm64:latest");
  EXPECT_EQ(images->back(), "Kali-Linux:kali-linux:kali-2023-3:latest");
  runner->Answer("vm image list --location westus --query [].urn -o json", "not json");
  EXPECT_TRUE(p.GetImages("westus").error().what().starts_with("failed to parse images: "));

  runner->calls.clear();
  // Aliases and URNs of three parts or fewer pass validation without any command. Generation
  // lookup for a known alias also runs none.
  EXPECT_TRUE(p.ValidateImage("Debian12", "eastus").has_value());
  EXPECT_TRUE(p.ValidateImage("a:b:c", "eastus").has_value());
  EXPECT_EQ(p.GetImageHyperVGeneration("Win2019Datacenter", "eastus").value(), "V1");
  EXPECT_EQ(p.GetImageHyperVGeneration("Nope", "eastus").error().what(), "unknown image alias: Nope");
  EXPECT_TRUE(runner->calls.empty());
  // The tsv answer is trimmed of the space and the line end, giving V2. B:b:c:latest has no
  // script, so its lookup fails.
  runner->Answer("vm image show --urn A:b:c:latest --location eastus --query hyperVGeneration -o tsv", " V2\n");
  EXPECT_EQ(p.GetImageHyperVGeneration("A:b:c:latest", "eastus").value(), "V2");
  EXPECT_TRUE(p.GetImageHyperVGeneration("B:b:c:latest", "eastus")
                  .error()
                  .what()
                  .starts_with("failed to get image generation: "));
  // An unknown alias leaves creation going (the generation is unknown).
  EXPECT_TRUE(p.validateHyperVGeneration("Standard_A1_v2", "Nope", "eastus").has_value());
  // Both calls pass: an unknown alias leaves the generation unknown, and Win2019Datacenter is V1,
  // which this size supports.
  EXPECT_TRUE(p.validateHyperVGeneration("Standard_A1_v2", "Win2019Datacenter", "eastus").has_value());
}

TEST_F(AzureTest, Regions) {
  // Regions come from one list-locations run and are kept in memory, so the second call runs
  // nothing.
  runner->Answer("account list-locations -o json", Fixture("locations.json"));
  auto r = p.GetRegions();
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].ID, "westeurope");
  EXPECT_EQ((*r)[1].Name, "West Europe");
  EXPECT_EQ((*r)[1].Cloud, "azure");
  ASSERT_TRUE(p.GetRegions().has_value());
  EXPECT_EQ(runner->calls.size(), 1u);
}

// The retail-price answer of a location, as the fake service gives it.
TEST_F(AzureTest, OffersWithRetailPrices) {
  // Offers join list-sizes with retail prices from one HTTP request. The location is lowercased
  // for both the command and the request.
  const std::string sizes = "vm list-sizes --location westeurope -o json";
  runner->Answer(sizes, Fixture("list_sizes.json"));
  http->answer = platform::HTTPResponse{200, Fixture("prices.json")};
  // WestEurope in mixed case must give the same command and URL as westeurope.
  auto offers = p.ListOffers("WestEurope");
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  ASSERT_EQ(offers->size(), 4u);  // the nameless size makes none
  EXPECT_DOUBLE_EQ((*offers)[0].PricePerHour, 0.0416);
  EXPECT_DOUBLE_EQ((*offers)[0].SpotPricePerHour, 0.0083);
  EXPECT_EQ((*offers)[0].Region.ID, "westeurope");
  ASSERT_EQ(http->requests.size(), 1u);
  // The filter asks for Virtual Machines consumption prices in the location, URL-encoded. The
  // request has a 10-second limit and no headers.
  EXPECT_EQ(http->requests[0].url,
            "https://prices.azure.com/api/retail/prices?%24filter=serviceName+eq+%27Virtual+Machines%27+and+"
            "armRegionName+eq+%27westeurope%27+and+priceType+eq+%27Consumption%27");
  EXPECT_EQ(http->requests[0].timeout, std::chrono::seconds(10));
  EXPECT_TRUE(http->requests[0].headers.empty());
  // Memory: neither az nor the service again.
  ASSERT_TRUE(p.ListOffers("westeurope").has_value());
  EXPECT_EQ(runner->Count("vm list-sizes"), 1);
  EXPECT_EQ(http->requests.size(), 1u);
  // The market reads the remembered list itself, the same one every time, and the same
  // offers as the copy.
  auto shared = p.ListOffersShared("westeurope");
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(**shared, *offers);
  // ListOffersShared hands out the same stored list, so the pointers are equal. The location
  // matches regardless of case.
  EXPECT_EQ(p.ListOffersShared("WESTEUROPE")->get(), shared->get());
  EXPECT_EQ(runner->Count("vm list-sizes"), 1);
  // Fresh asks az again, the prices stay in memory; the new list replaces the old whole,
  // which its holders keep as it was.
  ASSERT_TRUE(p.ListOffersFresh("westeurope").has_value());
  EXPECT_EQ(runner->Count("vm list-sizes"), 2);
  EXPECT_EQ(http->requests.size(), 1u);
  // Fresh runs list-sizes again and replaces the stored pointer. The old list held in shared stays
  // as it was, with four offers.
  EXPECT_NE(p.ListOffersShared("westeurope")->get(), shared->get());
  EXPECT_EQ((*shared)->size(), 4u);

  runner->FailWith("vm list-sizes --location eastus -o json", "exit status 1: ERROR: x");
  EXPECT_EQ(p.ListOffers("eastus").error().what(), "failed to list VM sizes: exit status 1: ERROR: x");
  runner->Answer("vm list-sizes --location eastus -o json", "{\"oops\": 1}");
  EXPECT_TRUE(p.ListOffers("eastus").error().what().starts_with("failed to parse VM sizes: "));
}

// Offers for an image drop sizes the image's generation cannot use. The result is never stored.
// When nothing is stored yet, it is built from a new list-sizes run.
TEST_F(AzureTest, OffersForImageAreFilteredAndNeverStored) {
  runner->Answer("vm list-sizes --location eastus -o json", Fixture("list_sizes.json"));
  http->answer = platform::HTTPResponse{200, R"({"Items": []})"};
  auto v2 = p.ListOffersForImage("eastus", "Ubuntu2204");
  ASSERT_TRUE(v2.has_value());
  // Ubuntu2204 needs generation 2, so Standard_A1_v2 is left out and 3 of the 4 sizes remain.
  EXPECT_EQ(v2->size(), 3u);  // Standard_A1_v2 left out
  for (const auto& o : *v2) EXPECT_NE(o.ProviderSKU, "Standard_A1_v2");
  auto v1 = p.ListOffersForImage("eastus", "Win2019Datacenter");
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->size(), 4u);
  // Two list-sizes runs, one for each image call, because neither call stored what it fetched.
  EXPECT_EQ(runner->Count("vm list-sizes"), 2);  // nothing cached by either call
  EXPECT_EQ(p.ListOffers("eastus").value().size(), 4u);
  EXPECT_EQ(p.ListOffersForImage("eastus", "Ubuntu2204").value().size(), 3u);  // from memory, filtered
  EXPECT_EQ(runner->Count("vm list-sizes"), 3);
}

// The market waits 20 s for a location's offers. A price service that takes the request
// and then says nothing must give up before, so the sizes come unpriced as when it answers
// an error at once. Time runs four times as fast here: every limit of the request is
// divided by 4, and so is the location's time.
TEST(AzureStallTest, SilentPriceServiceStillGivesTheSizesWithinTheRegionsTime) {
  // Every time limit of the price request is divided by kSpeedup, so the offers must come back
  // within 20 s / 4 = 5 s.
  constexpr int kSpeedup = 4;
  // The server accepts the request and never answers, so only the client's time limits can end the
  // request.
  platform::SilentServer silent;
  auto runner = std::make_shared<ScriptedRunner>();
  runner->Answer("vm list-sizes --location eastus -o json", Fixture("list_sizes.json"));
  // Price requests are redirected to the silent server, with its limits scaled by kSpeedup.
  AzureProvider a(nullptr, runner, std::make_shared<platform::RedirectedHTTPClient>(silent.base(), kSpeedup));
  const auto start = std::chrono::steady_clock::now();
  auto offers = a.ListOffers("eastus");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  EXPECT_EQ(offers->size(), 4u);
  for (const auto& o : *offers) EXPECT_EQ(o.PricePerHour, 0) << o.ProviderSKU;
  // Within 5 s the four sizes come back with a price of zero, as they would after an immediate
  // error.
  EXPECT_LT(took, std::chrono::seconds(20) / kSpeedup);
}

// A list priced while the price service failed keeps its sizes in the answer cache, where
// the market's first look finds them; the next run that finds it asks az and the service
// again rather than showing no prices for a day. Failed prices themselves are never kept.
TEST(AzureDBTest, FailedPricesStoreTheSizesAndAreAskedAgain) {
  // Each failed price answer stores the unpriced offer list but no prices. A new provider
  // therefore runs list-sizes and the price request again. Once the price answer succeeds, both
  // caches are written and a new provider needs neither az nor the service.
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  const std::string listSizes = "vm list-sizes --location eastus -o json";
  auto runner = std::make_shared<ScriptedRunner>();
  runner->Answer(listSizes, Fixture("list_sizes.json"));
  auto http = std::make_shared<ScriptedHTTP>();
  struct Case {
    const char* name;
    std::optional<platform::HTTPResponse> answer;
  } cases[] = {
      {"throttled", platform::HTTPResponse{429, R"({"Items": []})"}},
      {"server error", platform::HTTPResponse{503, "<html>busy</html>"}},
      {"unreachable", std::nullopt},
      {"unreadable", platform::HTTPResponse{200, "{\"Items\": ["}},
  };
  for (const auto& c : cases) {
    http->answer = c.answer;
    http->requests.clear();
    const int sizesRuns = runner->Count("vm list-sizes");
    // A new provider in each case over the same database, so nothing is remembered in memory
    // between passes.
    AzureProvider a(*db, runner, http);
    auto offers = a.ListOffers("eastus");
    ASSERT_TRUE(offers.has_value()) << c.name;
    EXPECT_EQ(offers->size(), 4u) << c.name;
    for (const auto& o : *offers) EXPECT_EQ(o.PricePerHour, 0) << c.name;
    // The unpriced list stored in the database is not used as the answer. list-sizes runs once
    // more in every pass.
    EXPECT_EQ(runner->Count("vm list-sizes"), sizesRuns + 1) << c.name;  // the stored list is no answer
    EXPECT_FALSE((*db)->GetCache("azure:prices:eastus").has_value()) << c.name;
    auto caches = (*db)->GetAllOfferCaches();
    ASSERT_TRUE(caches.values.contains("azure:offers:eastus")) << c.name;
    EXPECT_EQ(models::OffersFromJSON(caches.values["azure:offers:eastus"]), *offers) << c.name;
    // fetchPrices finds no stored prices and sends a second request, which gives two requests for
    // this pass.
    EXPECT_EQ(a.fetchPrices("eastus").size(), 0u) << c.name;
    EXPECT_EQ(http->requests.size(), 2u) << c.name;  // asked again: nothing remembered
  }
  // az failing too: the stored sizes stand in.
  runner->FailWith(listSizes, "exit status 1: ERROR: x");
  {
    // With list-sizes failing, the offer list stored in the database is used for the answer.
    AzureProvider a(*db, runner, http);
    auto offers = a.ListOffers("eastus");
    ASSERT_TRUE(offers.has_value()) << offers.error().what();
    EXPECT_EQ(offers->size(), 4u);
  }
  runner->Answer(listSizes, Fixture("list_sizes.json"));
  // A good answer replaces the list with a priced one in both caches...
  http->answer = platform::HTTPResponse{200, Fixture("prices.json")};
  http->requests.clear();
  int sizesRuns = runner->Count("vm list-sizes");
  {
    AzureProvider a(*db, runner, http);
    auto offers = a.ListOffers("eastus");
    ASSERT_TRUE(offers.has_value());
    EXPECT_DOUBLE_EQ((*offers)[0].PricePerHour, 0.0416);
  }
  EXPECT_EQ(runner->Count("vm list-sizes"), sizesRuns + 1);
  EXPECT_EQ(http->requests.size(), 1u);
  EXPECT_TRUE((*db)->GetCache("azure:prices:eastus").has_value());
  // ...which a new run takes as it is, needing neither az nor the service.
  sizesRuns = runner->Count("vm list-sizes");
  http->requests.clear();
  AzureProvider again(*db, runner, http);
  // The prices are cached under the lowercased location, so EASTUS finds them.
  auto offers = again.ListOffers("EASTUS");
  ASSERT_TRUE(offers.has_value());
  EXPECT_DOUBLE_EQ((*offers)[0].PricePerHour, 0.0416);
  EXPECT_EQ(runner->Count("vm list-sizes"), sizesRuns);
  EXPECT_TRUE(http->requests.empty());
  // The older cached shape is read as on-demand prices.
  ASSERT_TRUE((*db)->SetCache("azure:prices:northeurope", R"({"Standard_B2s": 0.05})"));
  // A stored map from SKU to a single number is read as the on-demand price, with a spot price of
  // zero.
  EXPECT_EQ(again.fetchPrices("NorthEurope"), (std::map<std::string, AzurePrice>{{"Standard_B2s", {0.05, 0}}}));
  EXPECT_TRUE(http->requests.empty());
}

// With no price service a box still shows its size's own vCPUs and RAM, and the estimate
// made from them, once the location's sizes were fetched.
TEST(AzureDBTest, BoxesTakeTheirSizeFromSizesFetchedWithoutPrices) {
  // With every price request failing, the sizes fetched for eastus still give a box its vCPUs and
  // RAM. Its cost is then estimated from them.
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  auto runner = std::make_shared<ScriptedRunner>();
  // memoryInMb 1024 becomes RAMGb 1 for Standard_B1s.
  runner->Answer("vm list-sizes --location eastus -o json",
                 R"([{"name": "Standard_B1s", "numberOfCores": 1, "memoryInMb": 1024},
                     {"name": "Standard_B2s", "numberOfCores": 2, "memoryInMb": 4096}])");
  runner->Answer("account set --subscription s", "");
  runner->Answer("vm list -d -o json",
                 R"([{"name": "tiny", "location": "eastus", "hardwareProfile": {"vmSize": "Standard_B1s"}}])");
  // A ScriptedHTTP with nothing scripted makes every price request fail.
  AzureProvider a(*db, runner, std::make_shared<ScriptedHTTP>());  // every price request fails
  ASSERT_TRUE(a.ListOffersFresh("eastus").has_value());
  auto boxes = a.ListBoxes("s");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 1u);
  EXPECT_EQ((*boxes)[0].VCPU, 1);
  EXPECT_DOUBLE_EQ((*boxes)[0].RAMGb, 1);
  // The expected estimate for 1 vCPU and 1 GB: (0.02 × 1 + 1 × 0.003) × 730 = 0.023 × 730 = 16.79
  // a month.
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, (0.02 * 1 + 1 * 0.003) * 730);
  EXPECT_TRUE((*boxes)[0].CostEstimated);
}

}  // namespace
}  // namespace tarnwig::cloud
