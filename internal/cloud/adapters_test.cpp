/*
 * Tests the cloud bindings, parsers and runners from tables, with each case naming a cloud so one
 * loop covers all five. Most tests build an adapter over a scripted or recording runner, bind it
 * with Bind, and check which command lines ran and what came back. The runner-output tests instead
 * put a shell script named like the real tool on PATH and read the log files written under a
 * temporary HOME. Clock hooks on the adapters let the probe-cache test move time forward without
 * waiting.
 */
#include "internal/cloud/adapters.hpp"

#include <functional>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/azure/azure_parse.hpp"
#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/gcp/gcp_parse.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/db/db.hpp"
#include "internal/platform/testing.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

// Fills only the fields that BoxCallArgs and the delete and power calls read; the region and
// everything else keep their defaults.
models::Box box(const char* cloud, const char* name, const char* id, const char* group) {
  models::Box b;
  b.Cloud = cloud;
  b.Name = name;
  b.ID = id;
  b.ResourceGroup = group;
  return b;
}

TEST(BoxCallArgsTest, EachCloudsBindingGivesItsOwnArguments) {
  // Each case pairs a box with the two arguments its cloud's binding must hand to delete and
  // power.
  struct Case {
    models::Box box;
    BoxCallArgs want;
  } cases[] = {
      {box("azure", "web", "/subscriptions/s/vm/web", "my-rg"), {"web", "my-rg"}},
      {box("azure", "web", "/subscriptions/s/vm/web", ""), {"web", "tarnwig-rg"}},
      {box("gcp", "web", "1234567", "europe-west4-a"), {"web", "europe-west4-a"}},
      {box("hetzner", "web", "101", "ignored"), {"web", ""}},
      {box("aws", "web", "i-0abc", "us-east-1a"), {"i-0abc", "us-east-1a"}},
      {[] {
         auto created = box("aws", "web", "i-0abc", "");  // created, not listed yet: no zone known
         created.Region.ID = "eu-central-1";
         return created;
       }(),
       {"i-0abc", "eu-central-1"}},
      {box("vultr", "web", "cb676a46-66fd", ""), {"web", "cb676a46-66fd"}},
  };
  // Adapters over a null database, bound; every case below requires a binding for its cloud.
  const Bindings all = Bind(NewAdapters(nullptr));
  for (const auto& c : cases) {
    auto binding = all.ForCloud(c.box.Cloud);
    ASSERT_NE(binding, nullptr) << c.box.Cloud;
    // BoxCallArgs has a defaulted ==, so both arguments are compared at once.
    EXPECT_EQ(binding->CallArgs(c.box), c.want) << c.box.Cloud;
  }
  EXPECT_EQ(all.ForCloud("elsewhere"), nullptr) << "a box of no bound cloud gets no call at all";
}

// What each tool printed for a create names the new box by the ID its listing gives that
// box, so a rental can tell its own box from a namesake; an answer that names none (cut
// short, an error text, nothing) gives an empty ID rather than a failure.
TEST(CreatedIDTest, EachCloudsCreateAnswerNamesTheListedBox) {
  using Reader = std::string (*)(std::string_view);
  using testkit::Fixture;
  // Vultr's parser takes the object kind and returns an optional; value_or turns "none" into the
  // empty ID the other readers give, so one Reader type fits all five.
  const Reader vultrID = [](std::string_view out) { return vultr::ParseCreatedID(out, "instance").value_or(""); };
  struct Case {
    const char* cloud;
    Reader read;
    std::string answer;
    const char* want;
  } cases[] = {
      {"aws", aws::ParseFirstInstanceID, Fixture("aws", "run_instances.json"), "i-0a1b2c3d4e5f90001"},
      {"azure", azure::CreatedVMID, Fixture("azure", "vm_create.json"),
       "/subscriptions/11111111-2222-3333-4444-555555555555/resourceGroups/rg-twin/providers/Microsoft.Compute/"
       "virtualMachines/twin"},
      {"gcp", gcp::CreatedInstanceID, Fixture("gcp", "instances_create.json"), "1065655934870026458"},
      {"hetzner", hetzner::CreatedServerID, Fixture("hetzner", "hcloud-1.30/server_create.txt"), "60000000"},
      {"vultr", vultrID, Fixture("vultr", "instance_create.json"), "4b2f5a1e-0000-4000-8000-000000000001"},
  };
  for (const auto& c : cases) {
    // Guards against a missing or empty fixture, which would otherwise turn every check below into
    // a comparison of empty strings.
    ASSERT_FALSE(c.answer.empty()) << c.cloud;
    EXPECT_EQ(c.read(c.answer), c.want) << c.cloud;
    // Answers that name no box: nothing, the first 20 characters of the real answer, an error
    // line, and an empty JSON array and object. Each must give "".
    for (const std::string& none : {std::string(), c.answer.substr(0, 20), std::string("ERROR: something went wrong\n"),
                                    std::string("[]"), std::string("{}")}) {
      EXPECT_EQ(c.read(none), "") << c.cloud << " on: " << none;
    }
  }
  // Hetzner's create answer can be a sentence; the box name in it must not be read as an ID.
  EXPECT_EQ(hetzner::CreatedServerID("Server twin created\n"), "") << "a name is no ID";
}

// A size the tool lists without a name (null, empty or blank) cannot be rented: it makes no
// offer, and the named sizes beside it still do.
TEST(NamelessSizeTest, EachCloudsSizeListGivesOffersOfNamedSizesOnly) {
  using Offers = std::vector<models::Offer>;
  // Only the ID r1 matters here: it is the location that the Hetzner prices and the Vultr plans in
  // the answers below name.
  const models::Region region{"r1", "", "r1", "", 0, 0};
  struct Case {
    const char* cloud;
    std::string answer;  // one named size, then a null, an empty and a blank name
    // Runs the answer through that cloud's own parser and offer conversion; .value() throws on a
    // parse failure, which fails the case.
    std::function<Offers(const std::string&)> offers;
  } cases[] = {
      {"aws",
       R"([{"InstanceType": "t3.micro", "VCpuInfo": {"DefaultVCpus": 2}, "MemoryInfo": {"SizeInMiB": 1024}},
           {"InstanceType": null, "VCpuInfo": {"DefaultVCpus": 2}}, {"InstanceType": ""}, {"InstanceType": " "}])",
       [&](const std::string& t) { return aws::TypesToOffers(aws::ParseInstanceTypes(t).value(), region, {}); }},
      {"azure",
       R"([{"name": "Standard_B1s", "numberOfCores": 1, "memoryInMb": 1024},
           {"name": null, "numberOfCores": 0, "memoryInMb": 0}, {"name": ""}, {"name": " "}])",
       [&](const std::string& t) { return azure::SizesToOffers(azure::ParseSizes(t).value(), region, {}); }},
      {"gcp",
       R"([{"name": "e2-micro", "guestCpus": 2, "memoryMb": 1024},
           {"name": null, "guestCpus": 2}, {"name": ""}, {"name": " "}])",
       [&](const std::string& t) { return gcp::BuildOffers(gcp::ParseMachineTypes(t).value(), region, nullptr); }},
      {"hetzner",
       R"([{"name": "cx22", "cores": 2, "memory": 4, "prices": [{"location": "r1", "price_hourly": {"gross": "0.01"}}]},
           {"name": null, "cores": 2, "prices": [{"location": "r1", "price_hourly": {"gross": "0.01"}}]},
           {"name": "", "prices": [{"location": "r1"}]}, {"name": " ", "prices": [{"location": "r1"}]}])",
       [&](const std::string& t) { return hetzner::ParseOffers(t, "r1", region).value(); }},
      {"vultr",
       R"({"plans": [{"id": "vc2-1c-1gb", "vcpu_count": 1, "ram": 1024, "locations": ["r1"]},
           {"id": null, "vcpu_count": 1, "locations": ["r1"]}, {"id": "", "locations": ["r1"]},
           {"id": " ", "locations": ["r1"]}], "meta": {"total": 4, "links": {"next": "", "prev": ""}}})",
       [&](const std::string& t) { return vultr::PlansToOffers(vultr::ParsePlans(t).value().items, "r1", region); }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> skus;
    // The SKUs are collected so that a failure message lists which names became offers.
    for (const auto& o : c.offers(c.answer)) skus.push_back(o.ProviderSKU);
    // Exactly one offer, from the named size; the null, empty and blank names must make none.
    EXPECT_EQ(skus.size(), 1u) << c.cloud << ": " << platform::JoinArgs(skus);
  }
}

TEST(BindTest, AbsentAdaptersAreLeftOutInProbeOrder) {
  Adapters a;
  // The adapters are assigned out of probe order; Bind must still put Azure first.
  a.hetzner = std::make_shared<HetznerProvider>(nullptr, nullptr);
  a.azure = std::make_shared<AzureProvider>(nullptr, nullptr);
  Bindings b = Bind(a);
  ASSERT_EQ(b.InOrder().size(), 2u);
  EXPECT_EQ(b.InOrder()[0]->Cloud(), "azure");
  EXPECT_EQ(b.InOrder()[1]->Cloud(), "hetzner");
  EXPECT_EQ(b.ForCloud("hetzner"), b.InOrder()[1]);
  EXPECT_EQ(b.ForCloud("gcp"), nullptr);
  // Hetzner keeps the BoxOperations and RentOperations defaults (no subscription, no
  // image-specific offers), while Azure overrides HasListOffersForImage.
  EXPECT_FALSE(b.ForCloud("hetzner")->CurrentSubscription().has_value());
  EXPECT_FALSE(b.ForCloud("hetzner")->HasListOffersForImage());
  EXPECT_TRUE(b.ForCloud("azure")->HasListOffersForImage());
}

// Succeeds at everything and records what it was asked.
class YesRunner : public CommandRunner {
 public:
  // Each call's arguments joined into one line, in call order, for comparing with the expected
  // command lines.
  std::vector<std::string> calls;
  CommandOutput Run(const std::vector<std::string>& args) override {
    calls.push_back(platform::JoinArgs(args));
    // Empty output and no error: every command succeeds.
    return {"", std::nullopt};
  }
};

// The probes are the adapter's own sign-in check, so they can never disagree with it.
TEST(BindTest, AzureProbesAskTheAdapter) {
  auto runner = std::make_shared<YesRunner>();
  auto azure = std::make_shared<AzureProvider>(nullptr, runner);
  auto binding = Bind({.azure = azure}).ForCloud("azure");
  // The adapter is asked first, so any probe it runs is done and remembered before the binding is
  // asked.
  const bool signedIn = azure->IsAuthenticated();
  const auto asked = runner->calls.size();
  EXPECT_EQ(binding->SignedIn(), signedIn);
  EXPECT_EQ(binding->Usable(), signedIn);
  // The probes share the adapter's remembered answer.
  EXPECT_EQ(runner->calls.size(), asked);
}

// A listing the tool answered proves the sign-in as well as the probe would: the ticker's
// next probe, a refresh period later, takes that answer instead of running the tool again.
// It is remembered no longer than a probe's answer.
TEST(BindTest, AListingTheToolAnsweredStandsForTheNextProbe) {
  testkit::FakeToolsOnPath tools;  // Hetzner's and Vultr's probes look for their tool first
  struct Case {
    const char* cloud;
    const char* probe;  // the start of the probe's command line
    // Exact command lines with their own output; every other command gets okOutput.
    std::map<std::string, std::string> answers;
    // An empty listing in the shape that the cloud's ListBoxes reads, so the listing succeeds.
    std::string okOutput;
  };
  const Case cases[] = {
      {"aws",
       "sts get-caller-identity",
       {{"ec2 describe-regions --query Regions[*].RegionName --output json", R"(["us-east-1"])"}},
       "[]"},
      {"azure", "account show", {}, "[]"},
      {"gcp", "auth list", {}, "[]"},
      {"hetzner", "context active", {}, "[]"},
      {"vultr", "account info", {}, R"({"instances":[],"meta":{"total":0,"links":{"next":"","prev":""}}})"},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
    runner->okPrefixes = {""};
    runner->okOutput = c.okOutput;
    for (const auto& [args, out] : c.answers) runner->Answer(args, out);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Captures now by reference, so each later step of now moves the adapter's clock too.
    auto clock = [&now] { return now; };
    Adapters a;
    const std::string cloud = c.cloud;
    // The assignment is wrapped so the adapter is stored in Adapters and given the clock in one
    // statement.
    if (cloud == "aws") (a.aws = std::make_shared<AWSProvider>(nullptr, runner))->SetClockForTest(clock);
    if (cloud == "azure") (a.azure = std::make_shared<AzureProvider>(nullptr, runner))->SetClockForTest(clock);
    if (cloud == "gcp") (a.gcp = std::make_shared<GCPProvider>(nullptr, runner))->SetClockForTest(clock);
    if (cloud == "hetzner") (a.hetzner = std::make_shared<HetznerProvider>(nullptr, runner))->SetClockForTest(clock);
    if (cloud == "vultr") (a.vultr = std::make_shared<VultrProvider>(nullptr, runner))->SetClockForTest(clock);
    auto binding = Bind(a).ForCloud(cloud);
    ASSERT_NE(binding, nullptr) << cloud;

    ASSERT_TRUE(binding->Usable()) << cloud;
    // The probe's run count from the first check; later counts are compared with it, so a probe
    // that runs its command more than once still passes.
    const int probes = runner->Count(c.probe);
    ASSERT_GE(probes, 1) << cloud;
    now += std::chrono::seconds(30);
    auto listed = binding->ListBoxes("");
    ASSERT_TRUE(listed.has_value()) << cloud << ": " << listed.error().what();
    now += std::chrono::seconds(45);  // the probe's answer is 75 s old, the listing's 45 s
    EXPECT_TRUE(binding->Usable()) << cloud;
    EXPECT_EQ(runner->Count(c.probe), probes) << cloud << ": the probe ran again after a listing";
    // The listing is now 106 s old, too old to stand for a probe, so the full probe runs again and
    // its count doubles.
    now += std::chrono::seconds(61);
    EXPECT_TRUE(binding->Usable()) << cloud;
    EXPECT_EQ(runner->Count(c.probe), 2 * probes) << cloud << ": an old listing must not stand for a probe";
  }
}

// A listing answer that is JSON but not the list the adapter reads is that cloud's parse
// failure, never an empty list: an empty list would wipe the cloud's rows. Every call of
// the listing gets the same answer (AWS so falls back to its built-in regions, each of
// which then fails).
TEST(BindTest, AListingOfTheWrongShapeIsAParseFailure) {
  struct Case {
    const char* cloud;
    const char* answer;
    const char* error;  // nullptr: an empty list
  };
  const Case cases[] = {
      {"aws", R"([1,"x",[[]]])", "failed to list instances: expected a list of instance lists, found number"},
      {"aws", R"([[1,"x"]])", "failed to list instances: expected instance lists of objects, found number"},
      {"aws", R"([[{"InstanceId":"i-01"}],[null]])",
       "failed to list instances: expected instance lists of objects, found null"},
      {"aws", R"([null])", "failed to list instances: expected a list of instance lists, found null"},
      {"aws", R"({"Reservations":[]})", "failed to list instances: expected a JSON array, got object"},
      {"aws", "null", "failed to list instances: expected a JSON array, got null"},
      {"aws", R"("text")", "failed to list instances: expected a JSON array, got string"},
      {"aws", "[]", nullptr},
      {"aws", "[[]]", nullptr},

      {"azure", R"([1,"x",[[]]])", "failed to parse VM list: expected a list of objects, found number"},
      {"azure", R"([{"name":"a"},null])", "failed to parse VM list: expected a list of objects, found null"},
      {"azure", "{}", "failed to parse VM list: invalid JSON or not a JSON array"},
      {"azure", R"({"other":[]})", "failed to parse VM list: invalid JSON or not a JSON array"},
      {"azure", "null", "failed to parse VM list: invalid JSON or not a JSON array"},
      {"azure", "42", "failed to parse VM list: invalid JSON or not a JSON array"},
      {"azure", "[]", nullptr},

      {"gcp", R"([1,"x",[[]]])", "failed to parse instances: expected a list of objects, found number"},
      {"gcp", R"([{"name":"a"},[]])", "failed to parse instances: expected a list of objects, found array"},
      {"gcp", "{}", "failed to parse instances: expected a JSON array, got object"},
      {"gcp", "null", "failed to parse instances: expected a JSON array, got null"},
      {"gcp", R"("text")", "failed to parse instances: expected a JSON array, got string"},
      {"gcp", "[]", nullptr},

      {"hetzner", R"([1,"x",[[]]])", "failed to parse servers: expected a list of objects, found number"},
      {"hetzner", R"([{"name":"a"},true])", "failed to parse servers: expected a list of objects, found boolean"},
      {"hetzner", R"({"servers":[]})", "failed to parse servers: expected a JSON array, got object"},
      {"hetzner", "42", "failed to parse servers: expected a JSON array, got number"},
      {"hetzner", "[]", nullptr},
      {"hetzner", "null", nullptr},  // the tool's own answer when there is no server

      {"vultr", "{}", "failed to parse instances: the answer has no \"instances\" list"},
      {"vultr", R"({"other":[],"meta":{"links":{"next":""}}})",
       "failed to parse instances: the answer has no \"instances\" list"},
      {"vultr", R"({"instances":[1,"x",[[]]]})",
       "failed to parse instances: expected a list of objects in \"instances\", found number"},
      {"vultr", R"({"instances":null})", "failed to parse instances: expected a list in \"instances\", got null"},
      {"vultr", R"({"instances":{}})", "failed to parse instances: expected a list in \"instances\", got object"},
      {"vultr", R"([1,"x",[[]]])", "failed to parse instances: invalid JSON"},
      {"vultr", R"({"instances":[]})", nullptr},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
    runner->okPrefixes = {""};
    runner->okOutput = c.answer;
    Adapters a;
    const std::string cloud = c.cloud;
    if (cloud == "aws") a.aws = std::make_shared<AWSProvider>(nullptr, runner);
    if (cloud == "azure") a.azure = std::make_shared<AzureProvider>(nullptr, runner);
    if (cloud == "gcp") a.gcp = std::make_shared<GCPProvider>(nullptr, runner);
    if (cloud == "hetzner") a.hetzner = std::make_shared<HetznerProvider>(nullptr, runner);
    if (cloud == "vultr") a.vultr = std::make_shared<VultrProvider>(nullptr, runner);
    // Exactly one adapter is set for this cloud, so ForCloud finds its binding.
    auto listed = Bind(a).ForCloud(cloud)->ListBoxes("");
    // The failure text must match exactly; where an empty list was wanted, the expected text reads
    // "an empty list" so the message shows the mismatch.
    if (!listed) {
      EXPECT_EQ(listed.error().what(), std::string(c.error ? c.error : "an empty list")) << cloud << " " << c.answer;
    } else if (c.error) {
      ADD_FAILURE() << cloud << " " << c.answer << ": listed " << listed->size() << " boxes, not " << c.error;
    } else {
      EXPECT_TRUE(listed->empty()) << cloud << " " << c.answer;
    }
  }
}

// The delete does what the confirmation said: a box whose group the listing did not find
// marked loses only its VM; a marked one has the mark asked again before the group goes
// (here the answer shows none, so the VM alone). Listed names such as "app.eu" pass.
TEST(BindTest, AzureDeleteFollowsTheGroupMark) {
  // A dotted name and a group other than the default check that both reach the command lines
  // unchanged.
  models::Box unmarked = box("azure", "app.eu", "/subscriptions/s/vm/app.eu", "other-rg");
  models::Box marked = unmarked;
  // Set as a listing would set it for a group carrying the mark.
  marked.ResourceGroupMarked = true;
  EXPECT_FALSE(AzureDeletesGroup(unmarked));
  EXPECT_TRUE(AzureDeletesGroup(marked));
  struct Case {
    const char* name;
    models::Box box;
    // The exact command lines in order; the marked box adds the read of the group's tags before
    // the VM delete.
    std::vector<std::string> calls;
  } cases[] = {
      {"unmarked", unmarked, {"vm delete --resource-group other-rg --name app.eu --yes"}},
      {"marked",
       marked,
       {"group show --name other-rg --query tags -o json", "vm delete --resource-group other-rg --name app.eu --yes"}},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<YesRunner>();
    auto binding = Bind({.azure = std::make_shared<AzureProvider>(nullptr, runner)}).ForCloud("azure");
    // YesRunner answers the tags read with empty output, so the mark is not confirmed and only the
    // VM goes.
    ASSERT_TRUE(binding->Delete(c.box).has_value()) << c.name;
    ASSERT_TRUE(binding->PowerOff(c.box).has_value()) << c.name;
    std::vector<std::string> want = c.calls;
    // The power-off after each delete must add only the stop command, with the same name and
    // group.
    want.push_back("vm stop --resource-group other-rg --name app.eu");
    EXPECT_EQ(runner->calls, want) << c.name;
  }
}

TEST(BindTest, HetznerBoxCallsUseTheName) {
  auto runner = std::make_shared<YesRunner>();
  auto binding = Bind({.hetzner = std::make_shared<HetznerProvider>(nullptr, runner)}).ForCloud("hetzner");
  models::Box b = box("hetzner", "web-1", "101", "");
  ASSERT_TRUE(binding->Delete(b).has_value());
  ASSERT_TRUE(binding->PowerOn(b).has_value());
  ASSERT_TRUE(binding->PowerOff(b).has_value());
  // Hetzner goes by name alone; the ID 101 appears in no command.
  EXPECT_EQ(runner->calls,
            (std::vector<std::string>{"server delete web-1", "server poweron web-1", "server poweroff web-1"}));
}

// Each cloud's catalogue rules, as its profile gives them to the catalogue.
TEST(ProfileTest, ImageRulesOfEachCloud) {
  // An in-memory database, so the catalogue rules run without a file.
  auto opened = db::DB::New(":memory:");
  ASSERT_TRUE(opened);
  auto db = *opened;
  struct Case {
    const char* cloud;
    const char* image;
    const char* user;
    const char* name;
  };
  // Each case gives cloud, image name, expected SSH user and expected display name; unknown images
  // fall back to the cloud's default user, and their name is either derived from the image or left
  // as it is.
  const Case cases[] = {
      {"gcp", "windows-2022", "admin", "Windows Server 2022"},
      {"gcp", "sles-15", "ubuntu", "Sles 15"},
      {"gcp", "my-rocky-image", "rocky", "My Rocky Image"},
      {"gcp", "debian-12", "debian", "Debian 12"},
      {"gcp", "ubuntu-2404-lts-amd64", "ubuntu", "Ubuntu 24.04 LTS"},
      {"gcp", "fedora-coreos-40", "ubuntu", "Fedora Coreos 40"},
      {"vultr", "ubuntu", "root", "ubuntu"},
      {"azure", "SomethingNew", "azureuser", "Something New"},
      {"azure", "Canonical:ubuntu-24_04-lts:server:latest", "azureuser", "Ubuntu 24.04 LTS"},
      {"azure", "a:b:c", "azureuser", "b c"},
      {"azure", "a:b", "azureuser", "a:b"},
      {"azure", "Debian13", "azureuser", "Debian13"},
      {"azure", "Ubuntu2404Pro", "azureuser", "Ubuntu24.04 Pro"},
      {"azure", "Win2022Datacenter", "azureuser", "Windows Server 2022"},
      {"aws", "rocky-9", "rocky", "Rocky Linux 9"},
      {"aws", "ami-debian-bookworm", "admin", "ami-debian-bookworm"},
      {"aws", "my-ami-name", "ec2-user", "my-ami-name"},
      {"hetzner", "ubuntu-24.04", "root", "Ubuntu 24.04 LTS"},
      {"hetzner", "fedora--41", "root", "Fedora  41"},
  };
  for (const auto& c : cases) {
    const auto* profile = ProfileFor(c.cloud);
    ASSERT_NE(profile, nullptr) << c.cloud;
    // The profile's images field carries the cloud's rules, and the database applies them to the
    // image name.
    EXPECT_EQ(db->InferSSHUserForCloud(c.cloud, c.image, profile->images), c.user) << c.cloud << " " << c.image;
    EXPECT_EQ(db->InferDisplayName(c.cloud, c.image, profile->images), c.name) << c.cloud << " " << c.image;
  }
  // Entering a Windows image into the catalogue gives AWS's Administrator user, which the stored
  // entry must keep.
  ASSERT_TRUE(db->EnsureImageInCatalog("aws", "Windows_Server-2022", ProfileFor("aws")->images));
  auto e = db->GetImageByProvider("aws", "Windows_Server-2022");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->SSHUser, "Administrator");
}

// What the console start-up asked of a cloud (sign-in, its detail) answers the log-in view
// of the same start: the log-in's checks and the subscription it asks for run no tool again.
TEST(BindTest, TheLogInTakesTheConsoleStartUpsAnswers) {
  testkit::FakeToolsOnPath tools;  // Hetzner's and Vultr's probes look for their tool first
  const char* clouds[] = {"aws", "azure", "gcp", "hetzner", "vultr"};
  for (const std::string cloud : clouds) {
    auto runner = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
    runner->okPrefixes = {""};
    // Only Azure's subscription read gets a scripted answer; the other clouds' commands get the
    // default success.
    runner->Answer("account show -o json", R"({"id": "sub-1", "name": "Pay-As-You-Go"})");
    Adapters a;
    if (cloud == "aws") a.aws = std::make_shared<AWSProvider>(nullptr, runner);
    if (cloud == "azure") a.azure = std::make_shared<AzureProvider>(nullptr, runner);
    if (cloud == "gcp") a.gcp = std::make_shared<GCPProvider>(nullptr, runner);
    if (cloud == "hetzner") a.hetzner = std::make_shared<HetznerProvider>(nullptr, runner);
    if (cloud == "vultr") a.vultr = std::make_shared<VultrProvider>(nullptr, runner);
    auto binding = Bind(a).ForCloud(cloud);
    ASSERT_NE(binding, nullptr) << cloud;
    // The console start-up's check.
    ASSERT_TRUE(binding->SignedIn()) << cloud;
    (void)binding->AccountDetail();
    // A snapshot of the commands the console start-up ran; the log-in checks below must add none.
    const auto console = runner->calls;
    // The log-in view's.
    EXPECT_TRUE(binding->Usable()) << cloud;
    // Only Azure has a subscription; the other clouds fail CurrentSubscription without running a
    // tool.
    if (cloud == "azure") {
      auto sub = binding->CurrentSubscription();
      ASSERT_TRUE(sub.has_value()) << sub.error().what();
      EXPECT_EQ(*sub, "sub-1");
    }
    EXPECT_EQ(runner->calls, console) << cloud << ": the log-in ran a tool again";
  }
}

// A sign-in in between is a new answer: the subscription is read again.
TEST(BindTest, ASignInMakesTheLogInAskAgain) {
  auto runner = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
  runner->okPrefixes = {""};
  runner->Answer("account show -o json", R"({"id": "sub-1", "name": "Pay-As-You-Go"})");
  testkit::ScriptedConsole console;
  // A scripted console lets Authenticate run its interactive sign-in without a terminal.
  auto azure = std::make_shared<AzureProvider>(nullptr, runner, nullptr, console);
  auto binding = Bind({.azure = azure}).ForCloud("azure");
  ASSERT_TRUE(binding->AccountDetail().has_value());
  ASSERT_TRUE(binding->Authenticate().has_value());
  // The answer changes after the sign-in, so only a fresh read can return sub-2.
  runner->Answer("account show -o json", R"({"id": "sub-2", "name": "Other"})");
  auto sub = binding->CurrentSubscription();
  ASSERT_TRUE(sub.has_value()) << sub.error().what();
  EXPECT_EQ(*sub, "sub-2");
  // Two reads: one by AccountDetail before the sign-in, and one by CurrentSubscription after it.
  EXPECT_EQ(runner->Count("account show -o json"), 2);
}

// Each runner tells where its tool puts the verb, so only reads share a run.
TEST(ReadsOnlyTest, TheVerbAtEachToolsPlace) {
  struct Case {
    const char* tool;
    VerbAt verbAt;
    std::vector<std::string> args;
    bool reads;
  };
  // Words such as "list" and "describe" also appear as object names; only the word at the tool's
  // verb place may make a call a read.
  const Case cases[] = {
      {"aws", AWSVerbAt, {"sts", "get-caller-identity", "--output", "json"}, true},
      {"aws", AWSVerbAt, {"configure", "get", "region"}, true},
      {"aws", AWSVerbAt, {"ec2", "describe-instances", "--region", "us-east-1"}, true},
      {"aws", AWSVerbAt, {"ec2", "run-instances", "--image-id", "ami-1"}, false},
      {"aws", AWSVerbAt, {"ec2", "terminate-instances", "--instance-ids", "i-1"}, false},
      {"az", AzureVerbAt, {"account", "show", "-o", "json"}, true},
      {"az", AzureVerbAt, {"vm", "image", "list", "--all"}, true},
      {"az", AzureVerbAt, {"vm", "list-sizes", "--location", "eastus"}, true},
      {"az", AzureVerbAt, {"account", "set", "--subscription", "s"}, false},
      {"az", AzureVerbAt, {"vm", "delete", "--name", "list"}, false},
      {"gcloud", GcloudVerbAt, {"config", "get-value", "project"}, true},
      {"gcloud", GcloudVerbAt, {"compute", "instances", "list", "--format=json"}, true},
      {"gcloud", GcloudVerbAt, {"config", "set", "project", "list"}, false},
      {"gcloud", GcloudVerbAt, {"compute", "instances", "start", "list", "--zone", "z"}, false},
      {"hcloud", HcloudVerbAt, {"context", "active"}, true},
      {"hcloud", HcloudVerbAt, {"server-type", "list", "-o", "json"}, true},
      {"hcloud", HcloudVerbAt, {"server", "delete", "list"}, false},
      {"hcloud", HcloudVerbAt, {"server", "poweron", "describe"}, false},
      {"vultr-cli", VultrVerbAt, {"account", "info"}, true},
      {"vultr-cli", VultrVerbAt, {"plans", "list", "--per-page", "500"}, true},
      {"vultr-cli", VultrVerbAt, {"firewall", "group", "list"}, true},
      {"vultr-cli", VultrVerbAt, {"firewall", "group", "create", "--description", "d"}, false},
      {"vultr-cli", VultrVerbAt, {"instance", "start", "list"}, false},
      {"/usr/bin/hcloud", HcloudVerbAt, {"server", "list"}, true},
      {"ssh", nullptr, {"list"}, false},
      {"hcloud", HcloudVerbAt, {}, false},
      {"hcloud", HcloudVerbAt, {"--version"}, false},
  };
  for (const auto& c : cases) {
    std::string line = c.tool;
    for (const auto& a : c.args) line += " " + a;
    // A tool given by full path is judged by its VerbAt; a call with no VerbAt, with no arguments,
    // or with a flag where the verb would be is never a read.
    EXPECT_EQ(ReadsOnly({.tool = c.tool, .verbAt = c.verbAt}, c.args), c.reads) << line;
  }
}

// What every cloud's real runner makes of what its tool prints: the reason an error carries,
// and how much of the output reaches the logs.

struct Cloud {
  const char* name;
  const char* tool;
  // Makes a new real runner each time it is called.
  std::function<std::shared_ptr<CommandRunner>()> runner;
};

// Azure has no runner class of its own here and uses the generic RealCommandRunner.
const Cloud kClouds[] = {
    {"aws", "aws", [] { return std::make_shared<RealAWSRunner>(); }},
    {"azure", "az", [] { return std::make_shared<RealCommandRunner>(); }},
    {"gcp", "gcloud", [] { return std::make_shared<RealGcloudRunner>(); }},
    {"hetzner", "hcloud", [] { return std::make_shared<RealHetznerCommandRunner>(); }},
    {"vultr", "vultr-cli", [] { return std::make_shared<RealVultrCommandRunner>(); }},
};

// An unknown name records a failure but still returns the first cloud, so the caller can go on
// without a null.
const Cloud& CloudNamed(std::string_view name) {
  for (const auto& c : kClouds)
    if (c.name == name) return c;
  ADD_FAILURE() << name;
  return kClouds[0];
}

// Logs and configuration in a folder of the test's own.
class RunnerOutputTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before the environment variables below
  // point at it.
  platform::TempDir dir_{"tarnwig-runner-output"};
  // HOME and APPDATA both point at the temporary folder, so the config folder, and the logs inside
  // it, are created there.
  platform::ScopedEnv home_{"HOME", dir_.path().string()};
  platform::ScopedEnv appData_{"APPDATA", dir_.path().string()};
  // A fixed Vultr API key in the environment for every run.
  platform::ScopedEnv key_{"VULTR_API_KEY", "TESTKEY1234"};

  // Every log file's text (the activity log and the Azure log).
  std::string Logs() {
    // Flush first, so buffered activity-log lines are on disk before the files are read.
    activitylog::Flush();
    std::string all;
    std::error_code ec;
    // The error_code form yields no entries for a missing folder instead of throwing.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path(), ec)) {
      if (e.is_regular_file() && e.path().extension() == ".log") all += platform::ReadFileText(e.path());
    }
    return all;
  }
  // Removes the log files so that the next case's Logs() sees only that case's output.
  void ForgetLogs() {
    activitylog::Flush();
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path(), ec)) {
      if (e.is_regular_file() && e.path().extension() == ".log") std::filesystem::remove(e.path(), ec);
    }
  }
};

// Each action refused as the real tool printed it against the fake cloud APIs: the error is
// the process error and the tool's own words, cleaned and on one line.
TEST_F(RunnerOutputTest, EveryRefusedActionCarriesTheToolsReason) {
  struct Case {
    const char* cloud;
    const char* action;
    const char* fixture;  // under tests/fixtures/<cloud>/
    int status;
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {"aws",
       "start",
       "stderr_start_instances.txt",
       255,
       {"ec2", "start-instances", "--instance-ids", "i-0abc1234def567890", "--region", "us-east-1"},
       "An error occurred (UnauthorizedOperation) when calling the StartInstances operation: You are not authorized "
       "to perform this operation."},
      {"aws",
       "stop",
       "stderr_stop_instances.txt",
       255,
       {"ec2", "stop-instances", "--instance-ids", "i-0abc1234def567890", "--region", "us-east-1"},
       "An error occurred (IncorrectInstanceState) when calling the StopInstances operation: The instance "
       "'i-0abc1234def567890' is not in a state from which it can be stopped."},
      {"aws",
       "delete",
       "stderr_terminate_instances.txt",
       255,
       {"ec2", "terminate-instances", "--instance-ids", "i-0abc1234def567890", "--region", "us-east-1"},
       "An error occurred (OperationNotPermitted) when calling the TerminateInstances operation: The instance "
       "'i-0abc1234def567890' may not be terminated. Modify its 'disableApiTermination' instance attribute and try "
       "again."},
      {"aws",
       "create",
       "stderr_run_instances.txt",
       255,
       {"ec2", "run-instances", "--image-id", "ami-0a1b2c3d4e5f00001", "--count", "1"},
       "An error occurred (InstanceLimitExceeded) when calling the RunInstances operation: You have requested more "
       "instances (1) than your current instance limit of 0 allows for the specified instance type."},
      {"azure",
       "start",
       "stderr_start_denied.txt",
       1,
       {"vm", "start", "--resource-group", "rg-web-1", "--name", "web-1"},
       "AuthorizationFailed: The client 'tester' does not have authorization to perform action "
       "'Microsoft.Compute/virtualMachines/start/action' over scope "
       "'/subscriptions/11111111-2222-3333-4444-555555555555/resourceGroups/rg-web-1/providers/Microsoft.Compute/"
       "virtualMachines/web-1'."},
      {"azure",
       "stop",
       "stderr_stop_not_allowed.txt",
       1,
       {"vm", "stop", "--resource-group", "rg-web-1", "--name", "web-1"},
       "OperationNotAllowed: Operation 'deallocate' is not allowed on VM 'web-1' since the VM is marked for "
       "deletion."},
      {"azure",
       "resize",
       "stderr_resize_sku.txt",
       1,
       {"vm", "resize", "--resource-group", "rg-web-1", "--name", "web-1", "--size", "Standard_D2s_v3"},
       "SkuNotAvailable: The requested size for resource 'web-1' is currently not available in location 'eastus'."},
      {"azure",
       "delete",
       "stderr_group_delete_locked.txt",
       1,
       {"group", "delete", "--name", "rg-web-1", "--yes", "--no-wait"},
       "ScopeLocked: The scope '/subscriptions/11111111-2222-3333-4444-555555555555/resourcegroups/rg-web-1' cannot "
       "perform delete operation because following scope(s) are locked: "
       "'/subscriptions/11111111-2222-3333-4444-555555555555/resourcegroups/rg-web-1'."},
      {"azure",
       "create",
       "stderr_create_policy.txt",
       1,
       {"vm", "create", "--resource-group", "rg-x1", "--name", "x1"},
       "RequestDisallowedByPolicy: Resource 'x1' was disallowed by policy. Policy identifiers: "
       "'[{\"policyAssignment\":{\"name\":\"Allowed locations\",\"id\":\"/providers/Microsoft.Management/"
       "managementGroups/corp/providers/Microsoft.Authorization/policyAssignments/allowed-locations\"},"
       "\"policyDefinition\":{\"name\":\"Allowed locations\"}}]'."},
      {"gcp",
       "start",
       "stderr_start.txt",
       1,
       {"compute", "instances", "start", "build-box", "--zone", "us-central1-a"},
       "ERROR: (gcloud.compute.instances.start) PERMISSION_DENIED: Required 'compute.instances.start' permission for "
       "'projects/p1/zones/us-central1-a/instances/build-box'. This command is authenticated with an access token "
       "from the CLOUDSDK_AUTH_ACCESS_TOKEN environment variable"},
      {"gcp",
       "stop",
       "stderr_stop.txt",
       1,
       {"compute", "instances", "stop", "build-box", "--zone", "us-central1-a"},
       "ERROR: (gcloud.compute.instances.stop) PERMISSION_DENIED: Required 'compute.instances.stop' permission for "
       "'projects/p1/zones/us-central1-a/instances/build-box'. This command is authenticated with an access token "
       "from the CLOUDSDK_AUTH_ACCESS_TOKEN environment variable"},
      {"gcp",
       "delete",
       "stderr_delete.txt",
       1,
       {"compute", "instances", "delete", "build-box", "--zone", "us-central1-a", "--quiet"},
       "ERROR: (gcloud.compute.instances.delete) Could not fetch resource: - The instance has deletion protection "
       "enabled."},
      {"gcp",
       "create",
       "stderr_create.txt",
       1,
       {"compute", "instances", "create", "x1", "--zone", "us-central1-a"},
       "ERROR: (gcloud.compute.instances.create) Could not fetch resource: - Quota 'CPUS' exceeded.  Limit: 0.0 in "
       "region us-central1."},
      {"hetzner",
       "start",
       "stderr_poweron_forbidden.txt",
       1,
       {"server", "poweron", "build-box"},
       "hcloud: insufficient permissions for this request (forbidden)"},
      {"hetzner",
       "stop",
       "stderr_shutdown_forbidden.txt",
       1,
       {"server", "shutdown", "build-box"},
       "hcloud: insufficient permissions for this request (forbidden)"},
      {"hetzner",
       "delete",
       "stderr_delete_forbidden.txt",
       1,
       {"server", "delete", "build-box"},
       "hcloud: deleting Server build-box failed: insufficient permissions for this request (forbidden)"},
      {"hetzner",
       "create",
       "stderr_create_limit.txt",
       1,
       {"server", "create", "--name", "x1", "--type", "cx22"},
       "hcloud: server limit exceeded (resource_limit_exceeded)"},
      {"vultr",
       "start",
       "stderr_start.txt",
       1,
       {"instance", "start", "cb676a46-66fd-4dfb-b839-443f2e6c0b60"},
       "Error: error starting instance : {\"error\":\"Unauthorized IP address: 198.51.100.7\",\"status\":403}"},
      {"vultr",
       "stop",
       "stderr_stop.txt",
       1,
       {"instance", "stop", "cb676a46-66fd-4dfb-b839-443f2e6c0b60"},
       "Error: error stopping instance : {\"error\":\"Unable to halt server: server is locked\",\"status\":400}"},
      {"vultr",
       "delete",
       "stderr_delete.txt",
       1,
       {"instance", "delete", "cb676a46-66fd-4dfb-b839-443f2e6c0b60"},
       "Error: error deleting instance : {\"error\":\"Unable to destroy server: Server is currently "
       "locked\",\"status\":400}"},
      {"vultr",
       "create",
       "stderr_create.txt",
       1,
       {"instance", "create", "--label", "x1", "--region", "ewr"},
       "Error: error creating instance : {\"error\":\"You have reached the maximum monthly fee limit for this "
       "account. Please contact support to raise your limit.\",\"status\":400}"},
  };
  for (const auto& c : cases) {
    const Cloud& cloud = CloudNamed(c.cloud);
    // The fixture path is built from the TARNWIG_SOURCE_DIR macro and the cloud's name.
    const std::string fixture = std::string(TARNWIG_SOURCE_DIR) + "/tests/fixtures/" + c.cloud + "/" + c.fixture;
    // A script named like the tool copies the fixture to stderr and exits with the case's status,
    // in place of the real tool on PATH.
    testkit::ScriptToolOnPath tool(cloud.tool, "cat '" + fixture + "' >&2\nexit " + std::to_string(c.status) + "\n");
    CommandOutput r = cloud.runner()->Run(c.args);
    const std::string which = std::string(c.cloud) + " " + c.action;
    ASSERT_FALSE(r.ok()) << which;
    // The error reads "exit status N: " followed by the tool's words; for example, status 255
    // gives "exit status 255: An error occurred ...".
    EXPECT_EQ(r.error->what(), "exit status " + std::to_string(c.status) + ": " + c.reason) << which;
    // ReasonOf must give the tool's words alone, without the exit-status prefix.
    EXPECT_EQ(ReasonOf(*r.error), c.reason) << which;
    // The error is tagged as an exit failure.
    EXPECT_TRUE(r.error->Is("exit")) << which;
  }
}

// A tool that prints megabytes, on either stream, failing or not, adds a few KB to the logs
// on every cloud, and its error carries a cut reason.
TEST_F(RunnerOutputTest, WhatOneRunLogsIsBounded) {
  // Two million 'x' bytes with no newline: /dev/zero's NUL bytes turned into x.
  const std::string noise = "head -c 2000000 /dev/zero | tr '\\0' x";
  struct Case {
    const char* name;
    std::string script;
    bool ok;
  };
  const Case cases[] = {
      {"failure with megabytes on stderr", noise + " >&2\nexit 1\n", false},
      {"failure with megabytes on both streams", noise + "\n" + noise + " >&2\nexit 1\n", false},
      {"success with megabytes on both streams", noise + "\n" + noise + " >&2\nexit 0\n", true},
  };
  // The command line, the process error and the lines' own words.
  constexpr std::size_t kLines = 1024;
  for (const auto& cloud : kClouds) {
    for (const auto& c : cases) {
      ForgetLogs();
      testkit::ScriptToolOnPath tool(cloud.tool, c.script);
      // The same arguments are used for every tool; the script ignores them.
      CommandOutput r = cloud.runner()->Run({"server", "list"});
      const std::string which = std::string(cloud.name) + ": " + c.name;
      ASSERT_EQ(r.ok(), c.ok) << which;
      const std::string logs = Logs();
      // The logs stay under kRunLogLimit plus room for the command line and error lines, far below
      // the megabytes the script printed.
      EXPECT_LT(logs.size(), kRunLogLimit + kLines) << which;
      if (c.ok) continue;
      // Some of the output's start still reaches the log.
      EXPECT_NE(logs.find("xxxxxxxxxx"), std::string::npos) << which << ": the head is logged";
      // The reason is cut to kReasonLimit; the 32 extra bytes allow for the "exit status 1: "
      // prefix.
      EXPECT_LE(r.error->what().size(), kReasonLimit + 32) << which;
    }
  }
}

// A listing of many runs (AWS's regions, run side by side; Vultr's pages, one after the
// other) logs their output while the listing's room lasts, then one line of what it left out.
TEST_F(RunnerOutputTest, WhatOneListingLogsIsBounded) {
  // A shell substitution that expands to 4000 spaces, padding every listing answer so that the
  // many runs overflow the listing's log room.
  const std::string pad = "$(head -c 4000 /dev/zero | tr '\\0' ' ')";
  struct Case {
    const char* cloud;
    std::string script;
    std::function<bool()> list;
  };
  // The AWS script answers describe-regions with 40 names, r-1 to r-40, and every other command
  // with an empty, padded list. The Vultr script reads --cursor and hands out a next cursor from 1
  // up to 49, so 50 padded pages are listed.
  const Case cases[] = {
      {"aws",
       "case \"$2\" in\n"
       "describe-regions) printf '[%s\"r-1\"]\\n' \"$(seq -f '\"r-%g\",' 2 40 | tr -d '\\n')\" ;;\n"
       "*) printf '[%s]\\n' \"" +
           pad +
           "\" ;;\n"
           "esac\n",
       [] { return NewAWSProvider(nullptr)->ListBoxes("").has_value(); }},
      {"vultr",
       "n=0; prev=\nfor a in \"$@\"; do [ \"$prev\" = --cursor ] && n=$a; prev=$a; done\n"
       "case \"$1\" in\n"
       "plans) echo '{\"plans\": [], \"meta\": {\"links\": {\"next\": \"\"}}}' ;;\n"
       "*) next=$((n + 1)); [ $next -ge 50 ] && next=\n"
       "   printf '{\"instances\": [%s], \"meta\": {\"links\": {\"next\": \"%s\"}}}\\n' \"" +
           pad +
           "\" \"$next\" ;;\n"
           "esac\n",
       [] { return NewVultrProvider(nullptr)->ListBoxes().has_value(); }},
  };
  for (const auto& c : cases) {
    ForgetLogs();
    testkit::ScriptToolOnPath tool(CloudNamed(c.cloud).tool, c.script);
    ASSERT_TRUE(c.list()) << c.cloud;
    const std::string logs = Logs();
    std::size_t shown = 0;
    // Adds up each logged output line's length, from the "OUT: " marker to the line's end.
    for (std::size_t at = 0; (at = logs.find("OUT: ", at)) != std::string::npos; at += 5)
      shown += logs.find('\n', at) - at;
    // The 60 × 32 extra bytes give a little room per run beyond the limit; 40 AWS regions or 50
    // Vultr pages stay under 60 runs.
    EXPECT_LE(shown, kListingLogLimit + 60 * 32) << c.cloud;
    // Once the room is used up, one summary line must say what was left out.
    EXPECT_NE(logs.find("Left out of the log: "), std::string::npos) << c.cloud << ": " << logs.substr(0, 2000);
  }
}

}  // namespace
}  // namespace tarnwig::cloud
