/*
 * Tests HetznerProvider with a scripted runner that answers each call by its joined argument list,
 * and then the real runner against a fake hcloud put on PATH. The scripted tests cover how listed
 * servers become boxes and how server-type prices are reused for an hour by both listings and
 * offers. They also cover key registration and its choice of name, image IDs looked up by
 * architecture, the create command lines with firewall and user-data file, and the sign-in
 * dialogue with its output cleaning. The probe's remembered answer and its short time limit are
 * covered too. The fake-tool tests check the exact runs, the activity-log lines and the cut output
 * of noisy failures. Tests that depend on time set a clock with SetClockForTest before any cached
 * call and move a local time point forward.
 */
#include "internal/cloud/hetzner/hetzner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/ssh/keys.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

std::string Fixture(const std::string& name) { return testkit::Fixture("hetzner", name); }

// The fixture's one-server-per-line list as the tool prints it.
std::string ServersJSON() {
  // The fixture holds one server object per line. Joining the lines with commas between brackets
  // rebuilds the array the tool prints, and an empty fixture gives "[]".
  std::stringstream in(Fixture("servers.jsonl"));
  std::string line, out = "[";
  while (std::getline(in, line)) out += (out.size() > 1 ? "," : "") + line;
  return out + "]";
}

// Answers by the joined argument list; the creating calls succeed unless scripted.
class ScriptedRunner : public testkit::ScriptedRunner<CommandRunner> {
 public:
  // Creation calls for servers, keys, firewalls and firewall rules succeed with empty output
  // unless a test scripts them. Calls outside these prefixes that are not scripted fail, which
  // several tests below rely on.
  ScriptedRunner() { okPrefixes = {"server create", "ssh-key create", "firewall add-rule", "firewall create"}; }
  // A hang is scripted as an error of kind "timeout", the kind the real runner reports when it
  // kills a tool at its limit.
  void HangOn(const std::string& args) { answers[args] = {"", Error("timed out", "timeout")}; }
};

class HetznerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  // A null database keeps every call off the answer cache. The runner records each call, and the
  // limit it was run with.
  HetznerProvider p{nullptr, runner};
};

TEST_F(HetznerTest, ListBoxesMapsServers) {
  // A listing runs both the server list and the server-type list, so both are scripted.
  runner->Answer("server list -o json", ServersJSON());
  runner->Answer("server-type list -o json", Fixture("server_types.json"));
  auto boxes = p.ListBoxes();
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 3u);
  const auto& web = (*boxes)[0];
  EXPECT_EQ(web.ID, "101");
  EXPECT_EQ(web.Region, (models::Region{"nbg1", "hetzner", "Nuremberg", "", 0, 0}));
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.PublicIP, "203.0.113.10");
  EXPECT_EQ(web.SSHUser, "root");  // marked, no catalogue
  EXPECT_EQ(web.OSName, "ubuntu-24.04");
  EXPECT_EQ(web.VCPU, 2);
  EXPECT_EQ(web.VMSize, "cx22");
  // Priced by its own location (nbg1), not by the first price entry (fsn1).
  EXPECT_DOUBLE_EQ(web.CostPerMonth, 4.15);
  EXPECT_EQ(web.CreatedAt, std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::hours(10) +
                               std::chrono::minutes(20) + std::chrono::seconds(30));

  const auto& db1 = (*boxes)[1];
  EXPECT_EQ(db1.State, "stopped");
  EXPECT_EQ(db1.PowerState, "off");
  EXPECT_EQ(db1.OSFamily, "linux");
  EXPECT_EQ(db1.OSName, "");
  EXPECT_EQ(db1.SSHUser, "root");

  const auto& legacy = (*boxes)[2];
  // The third fixture server has a status the mapping does not know, so it reads as "unknown". Its
  // CreatedAt stays at the default time point.
  EXPECT_EQ(legacy.State, "unknown");
  EXPECT_EQ(legacy.OSFamily, "windows");
  EXPECT_EQ(legacy.SSHUser, "");  // "tarnwig" is not the mark
  EXPECT_EQ(legacy.CreatedAt, models::TimePoint{});
}

// A refresh within the hour reuses the server-type prices; a failed price list is asked again.
TEST_F(HetznerTest, ListBoxesReusesTypePricesForAnHour) {
  // Time starts one hour after the steady clock's zero, and each step moves t forward.
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return t; });
  runner->Answer("server list -o json", ServersJSON());
  // The first listing's price run fails. Boxes are still listed, but priced at 0.
  runner->FailWith("server-type list -o json", "exit status 1: down");
  struct Step {
    std::chrono::minutes later;
    bool pricesAnswer;
    int priceRuns;  // so far
    double cost;
  } steps[] = {
      {std::chrono::minutes(0), false, 1, 0},  // no prices: not kept
      {std::chrono::minutes(1), true, 2, 4.15},
      {std::chrono::minutes(59), true, 2, 4.15},
      {std::chrono::minutes(2), true, 3, 4.15},
  };
  // The clock moves cumulatively. At 0 min the failed price list is not kept. At 1 min a run
  // succeeds, making 2 runs. At 60 min that list is 59 min old and still serves, so there are
  // still 2 runs. At 62 min it is 61 min old, so a third run is made.
  for (const auto& s : steps) {
    t += s.later;
    if (s.pricesAnswer) runner->Answer("server-type list -o json", Fixture("server_types.json"));
    auto boxes = p.ListBoxes();
    ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
    // Box 0 is web-1, a cx22 in nbg1, whose monthly price in the fixture is 4.15.
    EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, s.cost) << s.priceRuns;
    EXPECT_EQ(runner->Count("server-type list"), s.priceRuns);
  }
}
// One server-type list serves the listing's prices and every location's offers for the
// hour, in either order; a fresh fetch asks again and its answer is the one kept; a failed
// run keeps nothing, so the next call asks again.
TEST_F(HetznerTest, OneTypeListServesTheListingAndEveryLocation) {
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return t; });
  runner->Answer("server list -o json", ServersJSON());
  runner->Answer("server-type list -o json", Fixture("server_types.json"));
  auto cost = [&] { return p.ListBoxes().value().at(0).CostPerMonth; };  // web-1, a cx22 in nbg1
  auto helPrice = [&](bool fresh) {
    auto offers = fresh ? p.ListOffersFresh("hel1") : p.ListOffers("hel1");
    return offers.value().at(0).PricePerHour;
  };

  // One fetch serves it all: fsn1 sells three types, nbg1 (asked in upper case) sells one, and the
  // listing takes its prices from the same list. The run count stays at 1.
  EXPECT_EQ(p.ListOffers("fsn1").value().size(), 3u);
  EXPECT_EQ(p.ListOffers("NBG1").value().size(), 1u);
  EXPECT_DOUBLE_EQ(cost(), 4.15);
  EXPECT_EQ(runner->Count("server-type list"), 1);

  t += std::chrono::minutes(59);
  // The dearer copy turns the 4.15 monthly price into 5 and the 0.025 hourly price into 0.03, each
  // at its first occurrence only.
  std::string dearer = Fixture("server_types.json");
  for (auto [from, to] : {std::pair{"4.1500000000", "5.0000000000"}, std::pair{"0.0250000000", "0.0300000000"}}) {
    dearer.replace(dearer.find(from), std::string_view(from).size(), to);
  }
  runner->Answer("server-type list -o json", dearer);
  // At 59 min the kept list is still inside its hour, so the plain call never sees the new answer.
  EXPECT_DOUBLE_EQ(helPrice(false), 0.025);  // still the kept list
  EXPECT_EQ(runner->Count("server-type list"), 1);
  // A fresh call skips the kept list and runs again. Its answer then replaces the kept one.
  EXPECT_DOUBLE_EQ(helPrice(true), 0.03);
  EXPECT_EQ(runner->Count("server-type list"), 2);
  // The other locations of the same fresh fetch take that answer; seconds later it is asked anew.
  t += std::chrono::seconds(9);
  // Nine seconds after that fresh run, a fresh call for another location reuses its answer without
  // a run. At ten seconds a fresh call runs again, so a fresh answer serves other fresh calls for
  // less than ten seconds.
  EXPECT_EQ(p.ListOffersFresh("FSN1").value().size(), 3u);
  EXPECT_EQ(runner->Count("server-type list"), 2);
  t += std::chrono::seconds(1);
  EXPECT_DOUBLE_EQ(helPrice(true), 0.03);
  EXPECT_EQ(runner->Count("server-type list"), 3);
  t += std::chrono::minutes(59);  // the fresh answer's hour
  // The listing now prices web-1 at the dearer 5, from the list the latest fresh run kept 59 min
  // ago.
  EXPECT_DOUBLE_EQ(cost(), 5);
  EXPECT_EQ(runner->Count("server-type list"), 3);

  // Two minutes later the kept list is past its hour and the tool fails. The fresh offers call and
  // the listing each run once and fail, taking the count from 3 to 5, and web-1 costs 0.
  t += std::chrono::minutes(2);
  runner->FailWith("server-type list -o json", "exit status 1: down");
  EXPECT_EQ(p.ListOffersFresh("fsn1").error().what(), "failed to list server types: exit status 1: down");
  EXPECT_DOUBLE_EQ(cost(), 0);
  EXPECT_EQ(runner->Count("server-type list"), 5);
  // With the tool back, the listing fetches once (run 6), and that list serves fsn1's offers
  // without another run. So the failures kept nothing.
  runner->Answer("server-type list -o json", Fixture("server_types.json"));
  EXPECT_DOUBLE_EQ(cost(), 4.15);
  EXPECT_EQ(p.ListOffers("fsn1").value().size(), 3u);
  EXPECT_EQ(runner->Count("server-type list"), 6);
}

TEST_F(HetznerTest, ListBoxesBadOutput) {
  struct Case {
    const char* name;
    std::string out;
    bool toolFails;
    std::string error;  // empty: success
    size_t boxes;
  } cases[] = {
      {"null is an empty list", "null", false, "", 0},
      {"empty array", "[]", false, "", 0},
      {"empty output", "", false, "failed to parse servers: empty output", 0},
      {"truncated", "[{\"id\": 1, \"name\": \"a\"", false, "failed to parse servers: invalid JSON", 0},
      {"object", "{\"servers\": []}", false, "failed to parse servers: expected a JSON array, got object", 0},
      {"wrong types", "[{\"id\": \"x\", \"name\": 5, \"server_type\": [], \"datacenter\": 3, \"image\": 7}]", false, "",
       1},
      {"tool fails", "", true, "failed to list servers: exit status 1: boom", 0},
  };
  for (const auto& c : cases) {
    // Clearing the answers drops what the previous case scripted, including its failure of the
    // server list.
    runner->answers.clear();
    if (c.toolFails) {
      runner->FailWith("server list -o json", "exit status 1: boom");
    } else {
      runner->Answer("server list -o json", c.out);
    }
    // An unreadable type list never fails the listing, and every listed box is then priced at 0.
    // Only problems with the server list itself surface, prefixed by the step that failed: "failed
    // to list servers" for the run, "failed to parse servers" for its output.
    runner->Answer("server-type list -o json", "not json");
    auto boxes = p.ListBoxes();
    if (c.error.empty()) {
      ASSERT_TRUE(boxes.has_value()) << c.name << ": " << boxes.error().what();
      EXPECT_EQ(boxes->size(), c.boxes) << c.name;
      for (const auto& b : *boxes) EXPECT_EQ(b.CostPerMonth, 0) << c.name;
    } else {
      ASSERT_FALSE(boxes.has_value()) << c.name;
      EXPECT_EQ(boxes.error().what(), c.error) << c.name;
    }
  }
}

// Twenty thousand servers in one array check that the reader handles a large listing and keeps its
// order: the last id is 19999.
TEST(HetznerParseTest, HugeServerList) {
  std::string json = "[";
  for (int i = 0; i < 20000; ++i) {
    json += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
            ",\"name\":\"s\",\"status\":\"running\",\"server_type\":{\"name\":\"cx22\"}}";
  }
  auto servers = hetzner::ParseServers(json + "]");
  ASSERT_TRUE(servers.has_value());
  EXPECT_EQ(servers->size(), 20000u);
  EXPECT_EQ(servers->back().id, 19999);
}

// A large listing builds its boxes into the room the refresh gave back from the last one,
// and the boxes are those of the plain parse.
TEST_F(HetznerTest, ListBoxesBuildsIntoTheRecycledListsRoom) {
  // Each of the 400 servers carries a 1000-byte padding field, so the listing runs past 400000
  // bytes.
  std::string json = "[";
  for (int i = 0; i < 400; ++i) {
    json += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"s)" + std::to_string(i) +
            R"(","status":"off","server_type":{"name":"cx22","cores":2,"memory":4},"datacenter":{"location":)"
            R"({"name":"fsn1","city":"Falkenstein"}},"padding":")" +
            std::string(1000, 'x') + R"("})";
  }
  json += "]";
  runner->Answer("server list -o json", json);
  runner->Answer("server-type list -o json", Fixture("server_types.json"));
  auto first = p.ListBoxes();
  ASSERT_TRUE(first.has_value()) << first.error().what();
  auto servers = hetzner::ParseServers(json);
  ASSERT_TRUE(servers.has_value());
  ASSERT_EQ(first->size(), servers->size());
  auto prices = hetzner::ParseTypePrices(Fixture("server_types.json")).value();
  // The provider's boxes must equal ServerToBox over the plain parse, with the same prices, no
  // login-user lookup, and each box's own LastUpdatedAt as the time.
  for (std::size_t i = 0; i < servers->size(); ++i) {
    EXPECT_EQ((*first)[i], hetzner::ServerToBox((*servers)[i], prices, nullptr, (*first)[i].LastUpdatedAt)) << i;
  }
  EXPECT_GT((*first)[0].CostPerMonth, 0);
  // data() marks the first list's storage. After RecycleBoxList hands that vector back, the second
  // listing must fill the same buffer rather than allocate a new one.
  const models::Box* room = first->data();
  RecycleBoxList(std::move(*first));
  auto second = p.ListBoxes();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->data(), room);
  EXPECT_EQ(second->size(), 400u);
  RecycleBoxList(std::move(*second));
}

// kMine is the key the ssh_keys fixture holds under the name "laptop". kNew is not held there, and
// the fixture's "tarnwig" name holds a different key.
constexpr const char* kMine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMineMineMineMineMineMineMineMineMineMineMine me@here\n";
constexpr const char* kNew = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINewNewNewNewNewNewNewNewNewNewNewNewNew me@here";

TEST_F(HetznerTest, EnsureSSHKeyPicksTheNameThatHoldsThisKey) {
  // When the wanted name is taken by another key, the fallback name is "tarnwig-" followed by the
  // first 8 hex digits of the new key's fingerprint.
  const std::string alt = "tarnwig-" + ssh::PublicKeyFingerprintHex(kNew).substr(0, 8);
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> list;  // nullopt: the list fails
    std::string wantName;
    std::string wantCreate;  // empty: nothing registered
  } cases[] = {
      {"same key under another name", kMine, Fixture("ssh_keys.json"), "laptop", ""},
      {"name taken by another key", kNew, Fixture("ssh_keys.json"), alt,
       "ssh-key create --name " + alt + " --public-key " + std::string(kNew)},
      {"not registered", kNew, "[]", "tarnwig", "ssh-key create --name tarnwig --public-key " + std::string(kNew)},
      {"list fails", kNew, std::nullopt, "tarnwig", "ssh-key create --name tarnwig --public-key " + std::string(kNew)},
      {"list unreadable", kNew, "garbage", "tarnwig",
       "ssh-key create --name tarnwig --public-key " + std::string(kNew)},
  };
  // Each case gets a fresh runner and provider, so nothing from an earlier case is remembered. A
  // key list that fails or cannot be read is treated like an empty one, and the plain name is
  // registered.
  for (const auto& c : cases) {
    auto r = std::make_shared<ScriptedRunner>();
    if (c.list) r->Answer("ssh-key list -o json", *c.list);
    HetznerProvider h(nullptr, r);
    ASSERT_TRUE(h.EnsureSSHKey("tarnwig", c.key).has_value()) << c.name;
    EXPECT_EQ(h.SSHKeyName(), c.wantName) << c.name;
    std::vector<std::string> creates;
    for (const auto& call : r->calls)
      if (call.starts_with("ssh-key create")) creates.push_back(call);
    EXPECT_EQ(creates, c.wantCreate.empty() ? std::vector<std::string>{} : std::vector{c.wantCreate}) << c.name;
  }
  // The alternative name already holding this key is found like any other name.
  EXPECT_EQ(alt.size(), std::string("tarnwig-").size() + 8);
}

// A failed registration returns the error with its prefix, and SSHKeyName stays empty rather than
// holding the name it tried.
TEST_F(HetznerTest, EnsureSSHKeyRegistrationFailureKeepsName) {
  runner->Answer("ssh-key list -o json", "[]");
  runner->FailWith("ssh-key create --name tarnwig --public-key " + std::string(kNew), "exit status 1: denied");
  auto r = p.EnsureSSHKey("tarnwig", kNew);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "failed to register SSH key: exit status 1: denied");
  EXPECT_EQ(p.SSHKeyName(), "");
}

TEST(HetznerDBTest, OffersGoThroughTheAnswerCacheAndLoginUserThroughTheCatalogue) {
  // An in-memory database lets the answer cache be seeded, and then read by later provider
  // instances.
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value()) << db.error().what();
  auto runner = std::make_shared<ScriptedRunner>();
  runner->Answer("server-type list -o json", Fixture("server_types.json"));
  // A corrupt cached value for fsn1 is seeded first. It must be ignored and the tool asked
  // instead.
  ASSERT_TRUE((*db)->SetCache("hetzner:offers:fsn1", "{not a list").has_value());
  {
    HetznerProvider h(*db, runner);
    EXPECT_EQ(h.ListOffers("Fsn1").value().size(), 3u);  // unreadable value ignored
  }
  // The first provider's fetch stored fsn1's offers. The next provider finds them even though it
  // asks for "FSN1".
  EXPECT_EQ(runner->Count("server-type list"), 1);
  {
    HetznerProvider h(*db, runner);  // a new run: answered from the cache, no tool
    auto offers = h.ListOffers("FSN1");
    ASSERT_TRUE(offers.has_value());
    EXPECT_EQ(offers->size(), 3u);
    EXPECT_EQ((*offers)[0].ProviderSKU, "cx22");
    EXPECT_EQ(runner->Count("server-type list"), 1);
    // A failed fresh call leaves the answer cache as it was.
    runner->FailWith("server-type list -o json", "exit status 1: down");
    EXPECT_FALSE(h.ListOffersFresh("fsn1").has_value());
    EXPECT_EQ(h.ListOffers("fsn1").value().size(), 3u);
  }
  // With a catalogue entry for ubuntu-24.04, the listed web-1 box takes the catalogue's login user
  // "ubuntu" instead of the default root.
  ASSERT_TRUE((*db)->UpsertImage("hetzner", "ubuntu-24.04", "Ubuntu", "ubuntu", "linux").has_value());
  runner->Answer("server list -o json", ServersJSON());
  HetznerProvider h(*db, runner);
  EXPECT_EQ(h.ListBoxes().value()[0].SSHUser, "ubuntu");
}

class HetznerCreateTest : public HetznerTest {
 protected:
  // Each create test starts with the image list scripted and the key registered as "tarnwig" from
  // an empty key list. The calls are then cleared, so only the create's own runs are seen.
  void SetUp() override {
    runner->Answer("image list -o json --type system", Fixture("images.json"));
    runner->Answer("ssh-key list -o json", "[]");
    ASSERT_TRUE(p.EnsureSSHKey("tarnwig", kNew).has_value());
    runner->calls.clear();
  }
  // Builds the add-rule command the provider runs for each port, open to every IPv4 and IPv6
  // source.
  std::vector<std::string> Rules(const std::string& fw, std::initializer_list<int> ports) {
    std::vector<std::string> out;
    for (int port : ports)
      out.push_back("firewall add-rule " + fw + " --direction in --protocol tcp --port " + std::to_string(port) +
                    " --source-ips 0.0.0.0/0 --source-ips ::/0");
    return out;
  }
};

TEST_F(HetznerCreateTest, ExactCommandsWithFirewallScriptAndArmImage) {
  std::string scriptPath;
  // The "ignored" argument shows up in no command. CAX11 keeps its case on the command line and
  // still counts as an ARM type.
  auto r = p.CreateBox("web-2", "ignored", "fsn1", "CAX11", "ubuntu-24.04", "echo hi\n", {22, 8080});
  ASSERT_TRUE(r.has_value()) << r.error().what();
  std::vector<std::string> want = {"image list -o json --type system", "firewall create --name tarnwig-web-2-fw"};
  // A rule for port 22 comes before the requested ports, so a requested 22 is opened a second
  // time.
  for (auto& rule : Rules("tarnwig-web-2-fw", {22, 22, 8080})) want.push_back(rule);
  want.push_back("image list -o json --type system");  // first image-id look-up fills the records
  // The runs are the listed ones plus the final server create.
  ASSERT_EQ(runner->calls.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(runner->calls[i], want[i]);
  // The ARM type takes 161547270, the ARM record of ubuntu-24.04, not the name.
  const std::string& create = runner->calls.back();
  const std::string head =
      "server create --name web-2 --type CAX11 --image 161547270 --location fsn1 --ssh-key tarnwig "
      "--firewall tarnwig-web-2-fw --label ManagedBy=TARNWIG --user-data-from-file ";
  ASSERT_TRUE(create.starts_with(head)) << create;
  // The user-data path follows the fixed head. The temp file must be named tarnwig-init-* and must
  // be gone once CreateBox returns.
  scriptPath = create.substr(head.size());
  EXPECT_TRUE(std::filesystem::path(scriptPath).filename().string().starts_with("tarnwig-init-"));
  EXPECT_FALSE(std::filesystem::exists(scriptPath));  // removed after the call
}

TEST_F(HetznerCreateTest, ExistingFirewallIsReusedAndMissingOneIsSkipped) {
  // A uniqueness error from firewall create counts as the firewall already existing once describe
  // answers. It is then attached, and its rules (22 and 443) are still added.
  runner->FailWith("firewall create --name tarnwig-old-fw", "exit status 1: uniqueness_error");
  runner->Answer("firewall describe tarnwig-old-fw", "Name: tarnwig-old-fw");
  runner->Answer(
      "server create --name old --type cx22 --image 114690387 --ssh-key tarnwig --firewall tarnwig-old-fw "
      "--label ManagedBy=TARNWIG",
      testkit::Fixture("hetzner", "hcloud-1.30/server_create.txt"));
  // An empty region leaves out --location, and an empty script leaves out --user-data-from-file.
  auto made = p.CreateBox("old", "", "", "cx22", "debian-12", "", {443});
  ASSERT_TRUE(made.has_value());
  // The ID comes from the create output fixture, read by CreatedServerID.
  EXPECT_EQ(*made, "60000000");  // the new server's ID, as its listing gives it
  EXPECT_EQ(runner->calls.back(),
            "server create --name old --type cx22 --image 114690387 --ssh-key tarnwig --firewall tarnwig-old-fw "
            "--label ManagedBy=TARNWIG");
  EXPECT_EQ(runner->Count("firewall add-rule tarnwig-old-fw"), 2);

  runner->calls.clear();
  // Any other firewall failure drops the firewall. No rules are added and there is no --firewall
  // flag, but the server is still made.
  runner->FailWith("firewall create --name tarnwig-nofw-fw", "exit status 1: forbidden");
  made = p.CreateBox("nofw", "", "nbg1", "cx22", "debian-12", "", {443});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, "") << "an answer that names no server still made one";
  EXPECT_EQ(runner->Count("firewall add-rule"), 0);
  EXPECT_EQ(runner->calls.back(),
            "server create --name nofw --type cx22 --image 114690387 --location nbg1 --ssh-key tarnwig "
            "--label ManagedBy=TARNWIG");
}

TEST_F(HetznerCreateTest, RefusalsRunNothingOrStopBeforeCreating) {
  // Each bad name is refused with an "invalid_name" error before any run, by CreateBox and by
  // DeleteBox alike.
  for (const char* bad : {"", "-rf", ".hidden", "two words", "semi;colon", "a/b"}) {
    runner->calls.clear();
    auto r = p.CreateBox(bad, "", "fsn1", "cx22", "debian-12", "", {80});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().Is("invalid_name")) << bad;
    EXPECT_TRUE(runner->calls.empty()) << bad;
    EXPECT_FALSE(p.DeleteBox(bad).has_value()) << bad;
    EXPECT_TRUE(runner->calls.empty()) << bad;
  }
  // 63 characters is the longest name allowed; 64 fails.
  EXPECT_TRUE(hetzner::ValidServerName(std::string(63, 'a')));
  EXPECT_FALSE(hetzner::ValidServerName(std::string(64, 'a')));

  runner->calls.clear();
  // An unknown image stops after the single image list, before any firewall or server call.
  auto r = p.CreateBox("box", "", "fsn1", "cx22", "no-such-image", "", {80});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "image validation failed: image 'no-such-image' not found in Hetzner");
  EXPECT_EQ(runner->calls, std::vector<std::string>{"image list -o json --type system"});

  // No region, no script and no ports give a command with no location, firewall or user data. So
  // an empty port list creates no firewall.
  runner->FailWith(
      "server create --name box --type cx22 --image 114690387 --ssh-key tarnwig --label "
      "ManagedBy=TARNWIG",
      "exit status 1: quota");
  r = p.CreateBox("box", "", "", "cx22", "debian-12", "", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "failed to create server: exit status 1: quota");
}

TEST_F(HetznerTest, GetImageIDPrefersTheArchitecture) {
  runner->Answer("image list -o json --type system", Fixture("images.json"));
  EXPECT_EQ(p.GetImageID("ubuntu-24.04", true).value(), 161547270);
  EXPECT_EQ(p.GetImageID("ubuntu-24.04", false).value(), 161547269);
  // rocky-9 has only an ARM record, so an x86 request falls back to it on a second pass.
  EXPECT_EQ(p.GetImageID("rocky-9", false).value(), 45557056);  // only arm: second pass
  EXPECT_EQ(p.GetImageID("nope", false).error().what(), "image nope not found for arch x86");
  // All four lookups and GetImages share one image list.
  EXPECT_EQ(runner->Count("image list"), 1);
  EXPECT_EQ(p.GetImages().value(), (std::vector<std::string>{"ubuntu-24.04", "debian-12", "rocky-9"}));
}

// hcloud 1.30 prints no "architecture" in its lists, and `server create --image <name>`
// takes the first (x86) record of the name, which an ARM type refuses. The image of an ARM
// type is found by asking the records' own descriptions.
class Hcloud130Test : public HetznerTest {
 protected:
  static std::string Fixture130(const std::string& name) { return Fixture("hcloud-1.30/" + name); }
  // Only the two ubuntu-24.04 records have descriptions scripted. Describing any other ID is
  // unscripted and so fails.
  void SetUp() override {
    runner->Answer("image list -o json --type system", Fixture130("images.json"));
    for (const char* id : {"161547269", "161547270"}) {
      runner->Answer(std::string("image describe ") + id + " -o json",
                     Fixture130(std::string("image_") + id + ".json"));
    }
  }
  std::vector<std::string> Describes() const {
    std::vector<std::string> out;
    for (const auto& c : runner->calls) {
      if (c.starts_with("image describe")) out.push_back(c);
    }
    return out;
  }
};

TEST_F(Hcloud130Test, ImageIDFollowsTheTypeThroughTheDescriptions) {
  struct Case {
    const char* image;
    bool arm;
    std::int64_t id;
    std::vector<std::string> describes;
  } cases[] = {
      {"ubuntu-24.04", true, 161547270, {"image describe 161547269 -o json", "image describe 161547270 -o json"}},
      {"ubuntu-24.04", false, 161547269, {"image describe 161547269 -o json"}},
      {"ubuntu-20.04", true, 45557056, {}},  // one record: it is the only choice
      // Descriptions that fail leave the first record, as before.
      {"debian-12", true, 114690387, {"image describe 114690387 -o json", "image describe 114690389 -o json"}},
  };
  // An ARM request describes records in list order until one is ARM, while an x86 request stops at
  // the first because it is x86. A name with a single record needs no description. When every
  // description fails, the first record is kept.
  for (const auto& c : cases) {
    runner->calls.clear();
    auto id = p.GetImageID(c.image, c.arm);
    ASSERT_TRUE(id.has_value()) << c.image << ": " << id.error().what();
    EXPECT_EQ(*id, c.id) << c.image << " arm=" << c.arm;
    EXPECT_EQ(Describes(), c.describes) << c.image << " arm=" << c.arm;
  }
}

// The create passes the ID the descriptions found, not the image name.
TEST_F(Hcloud130Test, ArmTypeIsCreatedWithTheArmImage) {
  ASSERT_TRUE(p.CreateBox("arm-1", "", "fsn1", "cax11", "ubuntu-24.04", "", {}).has_value());
  EXPECT_EQ(runner->calls.back(),
            "server create --name arm-1 --type cax11 --image 161547270 --location fsn1 --label ManagedBy=TARNWIG");
}

// This fixture's types print no architecture, so each is judged by its family: cax is arm, the
// rest x86.
TEST_F(Hcloud130Test, OffersTellTheArchitectureByTheFamily) {
  runner->Answer("server-type list -o json", Fixture130("server_types.json"));
  auto offers = p.ListOffers("fsn1");
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  std::map<std::string, std::string> arch;
  for (const auto& o : *offers) arch[o.ProviderSKU] = o.Arch;
  EXPECT_EQ(arch, (std::map<std::string, std::string>{{"cax11", "arm"}, {"ccx13", "x86"}, {"cx22", "x86"}}));
}

// A failing or unreadable image list lets validation pass, and the create is left to the tool.
TEST_F(HetznerTest, ValidateImagePassesWhenTheListFails) {
  runner->FailWith("image list -o json --type system", "exit status 1: down");
  EXPECT_TRUE(p.ValidateImage("anything").has_value());
  runner->Answer("image list -o json --type system", "{broken");
  EXPECT_TRUE(p.ValidateImage("anything").has_value());
}

// Power and delete errors come back as the runner's text with no prefix. PowerOff's second
// argument never reaches the command.
TEST_F(HetznerTest, PowerAndDeleteReturnTheRunnerError) {
  runner->FailWith("server poweron web-1", "exit status 1: locked");
  EXPECT_EQ(p.PowerOn("web-1").error().what(), "exit status 1: locked");
  runner->Answer("server poweroff web-1", "");
  EXPECT_TRUE(p.PowerOff("web-1", "ignored").has_value());
  runner->Answer("server delete web-1", "");
  EXPECT_TRUE(p.DeleteBox("web-1").has_value());
}

// An empty region list is not kept, so the second call runs again. A non-empty list is kept, so
// the third call makes no run: two runs in all.
TEST_F(HetznerTest, RegionsAreAskedOnceWhileNotEmpty) {
  runner->Answer("location list -o json", "null");
  EXPECT_TRUE(p.GetRegions().value().empty());
  runner->Answer("location list -o json", Fixture("locations.json"));
  auto regions = p.GetRegions().value();
  ASSERT_EQ(regions.size(), 2u);
  // Region fields are ID, provider, name, city, latitude and longitude.
  EXPECT_EQ(regions[1], (models::Region{"hel1", "hetzner", "Helsinki DC Park 1", "Helsinki", 60.169855, 24.938379}));
  (void)p.GetRegions();
  EXPECT_EQ(runner->Count("location list"), 2);
}

TEST_F(HetznerTest, OffersOfALocationIgnoringCase) {
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return t; });
  runner->Answer("server-type list -o json", Fixture("server_types.json"));
  auto offers = p.ListOffers("FSN1");
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  ASSERT_EQ(offers->size(), 3u);  // cpx31 is not sold in fsn1
  const auto& arm = (*offers)[1];
  EXPECT_EQ(arm.ProviderSKU, "cax11");
  EXPECT_EQ(arm.Arch, "arm");
  EXPECT_EQ(arm.Perf, "shared");
  EXPECT_DOUBLE_EQ(arm.PricePerHour, 0.0059);
  EXPECT_EQ(arm.Region.ID, "fsn1");
  EXPECT_EQ(arm.DiskType, "ssd");
  EXPECT_EQ((*offers)[2].Perf, "dedicated");
  EXPECT_EQ((*offers)[2].PricePerHour, 0);  // unreadable price

  // Memory answers the same location in any case; fresh asks again.
  (void)p.ListOffers("fsn1");
  EXPECT_EQ(runner->Count("server-type list"), 1);
  runner->FailWith("server-type list -o json", "exit status 1: down");
  // Thirty seconds on, a fresh call runs and fails. The list from the first call, still within its
  // hour, rebuilds fsn1 without a run, so the count stays at 2.
  t += std::chrono::seconds(30);
  auto fresh = p.ListOffersFresh("fsn1");
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().what(), "failed to list server types: exit status 1: down");
  // The failed run kept nothing: the list of the first call, still within its hour, builds
  // the location again without a run.
  EXPECT_EQ(p.ListOffers("fsn1").value().size(), 3u);
  EXPECT_EQ(runner->Count("server-type list"), 2);

  // An empty type list from a fresh call is kept in memory, so a later plain call succeeds even
  // though the tool now fails.
  runner->Answer("server-type list -o json", "[]");
  EXPECT_TRUE(p.ListOffersFresh("hel1").value().empty());
  runner->FailWith("server-type list -o json", "exit status 1: down");
  EXPECT_TRUE(p.ListOffers("hel1").has_value());  // an empty list in memory counts
}

using testkit::ScriptedConsole;

// The token is trimmed and fed on stdin with a newline, and it is set as HCLOUD_TOKEN only in the
// child's environment. The context name is trimmed to its first word, "work". Nothing printed
// holds the token, and the provider's runner is never used: the console runs the tool.
TEST(HetznerAuthTest, TokenGoesOnStdinAndInTheChildEnvironmentOnly) {
  ScriptedConsole c;
  c.lines = {"yes", " work  project"};
  c.secret = "  s3cr3t-token  ";
  c.runResult.exitCode = 0;
  c.runResult.out = "Context work created and activated\n";
  auto runner = std::make_shared<ScriptedRunner>();
  HetznerProvider h(nullptr, runner, c);
  ASSERT_TRUE(h.Authenticate().has_value());
  EXPECT_TRUE(c.opened.empty());  // only "y" or "Y" opens the page
  ASSERT_EQ(c.runs.size(), 1u);
  EXPECT_EQ(c.runs[0].argv, (std::vector<std::string>{"hcloud", "context", "create", "work"}));
  EXPECT_EQ(c.runs[0].stdinData, "s3cr3t-token\n");
  EXPECT_EQ(c.runs[0].extraEnv, (std::vector<std::pair<std::string, std::string>>{{"HCLOUD_TOKEN", "s3cr3t-token"}}));
  EXPECT_EQ(c.printed.find("s3cr3t"), std::string::npos);
  EXPECT_NE(c.printed.find("[✓] Hetzner Cloud configured successfully!"), std::string::npos);
  EXPECT_TRUE(runner->calls.empty());
}

TEST(HetznerAuthTest, DialogueBranches) {
  {  // "Y" opens the page, empty name is "default", empty token stops before any run
    ScriptedConsole c;
    c.lines = {"Y", "", ""};
    HetznerProvider h(nullptr, std::make_shared<ScriptedRunner>(), c);
    auto r = h.Authenticate();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), "no token provided");
    EXPECT_EQ(c.opened, std::vector<std::string>{kHetznerConsoleURL});
    EXPECT_TRUE(c.runs.empty());
  }
  {  // a tool that insists on a terminal gets the console for a second try
    ScriptedConsole c;
    c.lines = {"n", ""};
    c.secret = "tok";
    c.runResult.exitCode = 1;
    // Output saying the command is interactive leads to a second run through the console's
    // interactive mode, with the same argv.
    c.runResult.out = "hcloud: context create is an interactive command\n";
    HetznerProvider h(nullptr, std::make_shared<ScriptedRunner>(), c);
    ASSERT_TRUE(h.Authenticate().has_value());
    EXPECT_EQ(c.interactive, (std::vector<std::vector<std::string>>{{"hcloud", "context", "create", "default"}}));
  }
  {  // any other failure carries the process error, not the tool's text
    ScriptedConsole c;
    c.lines = {"n", "p"};
    c.secret = "tok";
    c.runResult.exitCode = 2;
    c.runResult.out = "invalid token tok\n";
    HetznerProvider h(nullptr, std::make_shared<ScriptedRunner>(), c);
    auto r = h.Authenticate();
    ASSERT_FALSE(r.has_value());
    // The error carries only the exit status, not the tool's output, which here repeats the token.
    EXPECT_EQ(r.error().what(), "failed to create context: exit status 2");
    EXPECT_TRUE(c.interactive.empty());
  }
}

// What the tool says is shown, but nothing in it drives the user's terminal.
TEST(HetznerAuthTest, ToolAnswerIsPrintedCleaned) {
  ScriptedConsole c;
  c.lines = {"n", "work"};
  c.secret = "tok";
  c.runResult.exitCode = 0;
  // Both streams mix terminal escape sequences (title, screen clear, clipboard), bidi control
  // marks and a carriage return among the words. Only the plain words may be printed, stdout's
  // before stderr's.
  c.runResult.out = "\033]0;pwned\007Context \u202ework\u202c created\r\n\033[2J\033[H";
  c.runResult.err = "\033]52;c;cm0gLXJmIH4=\007and activated\n";
  HetznerProvider h(nullptr, std::make_shared<ScriptedRunner>(), c);
  ASSERT_TRUE(h.Authenticate().has_value());
  EXPECT_NE(c.printed.find("Context work created\nand activated\n"), std::string::npos) << c.printed;
  for (const char* raw : {"\033", "\007", "\r", "\u202e", "\u202c", "pwned", "cm0g"})
    EXPECT_EQ(c.printed.find(raw), std::string::npos) << "printed " << raw;
}

// Puts the fake tools first on PATH for one test.
using testkit::FakeToolsOnPath;

// Blank output counts as not signed in, and that answer is remembered: 59 seconds later there is
// still no run. At 60 seconds it is asked again and now holds. A successful Authenticate forgets
// the remembered answer, so the next probe runs at once, making three runs.
TEST(HetznerAvailabilityTest, RememberedForSixtySecondsAndForgottenBySignIn) {
  FakeToolsOnPath fakes;
  ScriptedConsole c;
  c.lines = {"n", ""};
  c.secret = "tok";
  c.runResult.exitCode = 0;
  auto runner = std::make_shared<ScriptedRunner>();
  runner->Answer("context active", "  \n");
  HetznerProvider h(nullptr, runner, c);
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  h.SetClockForTest([&] { return t; });
  EXPECT_FALSE(h.IsAvailable());  // blank output: no context
  runner->Answer("context active", "work\n");
  t += std::chrono::seconds(59);
  EXPECT_FALSE(h.IsAvailable());
  EXPECT_EQ(runner->Count("context active"), 1);
  t += std::chrono::seconds(1);
  EXPECT_TRUE(h.IsAvailable());
  ASSERT_TRUE(h.Authenticate().has_value());
  runner->FailWith("context active", "exit status 1: no");
  EXPECT_FALSE(h.IsAvailable());
  EXPECT_EQ(runner->Count("context active"), 3);
  // The failed probe left no name, so GetActiveContext runs the command and wraps the runner's
  // error.
  EXPECT_EQ(h.GetActiveContext().error().what(), "no active context: exit status 1: no");
}

TEST(HetznerAvailabilityTest, ActiveContextIsTheProbesAnswerWhileRemembered) {
  struct Case {
    const char* name;
    bool probeFirst;
    int secondsLater;
    int runs;  // of `context active`, the probe's included
  } cases[] = {
      {"right after the probe", true, 0, 1},
      {"within the minute", true, 59, 1},
      {"after the minute", true, 60, 2},
      {"without a probe", false, 0, 1},
  };
  // GetActiveContext reuses the probe's name while the 60-second memory holds, and runs the
  // command otherwise. Either way its answer refreshes that memory, so the IsAvailable after it
  // makes no run in any case.
  for (const auto& c : cases) {
    FakeToolsOnPath fakes;  // IsInstalled looks for hcloud on PATH
    auto runner = std::make_shared<ScriptedRunner>();
    runner->Answer("context active", "work\n");
    HetznerProvider h(nullptr, runner);
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    h.SetClockForTest([&] { return t; });
    if (c.probeFirst) {
      EXPECT_TRUE(h.IsAvailable()) << c.name;
    }
    t += std::chrono::seconds(c.secondsLater);
    EXPECT_EQ(h.GetActiveContext().value(), "work") << c.name;
    EXPECT_EQ(runner->Count("context active"), c.runs) << c.name;
    // The answer GetActiveContext took serves the probe too.
    EXPECT_TRUE(h.IsAvailable()) << c.name;
    EXPECT_EQ(runner->Count("context active"), c.runs) << c.name;
  }
}

// A refused probe remembers "not available" with no name, so GetActiveContext runs the command
// itself and returns the wrapped error: two runs in all.
TEST(HetznerAvailabilityTest, ARefusedProbeIsNotTakenForAContext) {
  FakeToolsOnPath fakes;
  auto runner = std::make_shared<ScriptedRunner>();
  runner->FailWith("context active", "exit status 1: no");
  HetznerProvider h(nullptr, runner);
  EXPECT_FALSE(h.IsAvailable());
  EXPECT_EQ(h.GetActiveContext().error().what(), "no active context: exit status 1: no");
  EXPECT_EQ(runner->Count("context active"), 2);
}

// Sign-in probes and the calls made while the screen or the console waits get the short
// limit; a probe that hits it counts as not signed in, a key list that hits it ends the
// registration without trying to create.
TEST(HetznerShortCallsTest, ProbesAndStartUpCallsAreLimited) {
  FakeToolsOnPath fakes;
  auto runner = std::make_shared<ScriptedRunner>();
  HetznerProvider h(nullptr, runner);
  runner->Answer("context active", "work\n");
  runner->Answer("ssh-key list -o json", "[]");
  EXPECT_TRUE(h.IsAvailable());
  EXPECT_EQ(h.GetActiveContext().value_or(""), "work");
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@host";
  ASSERT_TRUE(h.EnsureSSHKey("tarnwig", key).has_value());
  // The short limit is 20 seconds. The runner records the limit of each call, and the probe, the
  // key list and the key create all ran with it.
  const std::chrono::milliseconds limit = kShortCallLimit;
  EXPECT_EQ(limit, std::chrono::seconds(20));
  EXPECT_EQ(runner->limits, (std::map<std::string, std::chrono::milliseconds>{
                                {"context active", limit},
                                {"ssh-key list -o json", limit},
                                {"ssh-key create --name tarnwig --public-key " + key, limit}}));

  // A second provider on the same runner starts with nothing remembered. With the probe and the
  // key list both hung, the probe reports not signed in, and registration fails with the timeout's
  // text without any create.
  HetznerProvider hung(nullptr, runner);
  runner->HangOn("context active");
  runner->HangOn("ssh-key list -o json");
  runner->calls.clear();
  EXPECT_FALSE(hung.IsAvailable());
  auto reg = hung.EnsureSSHKey("tarnwig", key);
  ASSERT_FALSE(reg.has_value());
  EXPECT_EQ(reg.error().what(), "failed to register SSH key: timed out");
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"context active", "ssh-key list -o json"}));
  EXPECT_EQ(hung.SSHKeyName(), "");
}

// The real runner against the fake tool: exact command lines, stdout-only JSON, state.
class HetznerFakeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per process holds the fake's log and state, and the fake is told to write
    // warning noise on stderr.
    dir_ = std::filesystem::temp_directory_path() / ("tarnwig-fake-hcloud-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("FAKE_HCLOUD_LOG", (dir_ / "log").c_str(), 1);
    ::setenv("FAKE_HCLOUD_STATE", dir_.c_str(), 1);
    ::setenv("FAKE_HCLOUD_STDERR_NOISE", "1", 1);
  }
  void TearDown() override {
    // Every variable any test here sets is unset, so none leaks into the next test.
    for (const char* v : {"FAKE_HCLOUD_LOG", "FAKE_HCLOUD_STATE", "FAKE_HCLOUD_STDERR_NOISE", "FAKE_HCLOUD_FAIL_DELETE",
                          "FAKE_HCLOUD_HANG", "FAKE_HCLOUD_FAIL_SERVER_LIST", "FAKE_HCLOUD_NOISE_BYTES"})
      ::unsetenv(v);
    std::filesystem::remove_all(dir_);
  }
  // The tool's own record of its runs; a listing's two runs start together, so each such
  // pair is put in one order.
  std::vector<std::string> Log() {
    std::ifstream in(dir_ / "log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // A swapped pair is put back, so either start order of the two listing runs gives the same
    // log.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == "server-type list -o json" && lines[i + 1] == "server list -o json")
        std::swap(lines[i], lines[i + 1]);
    }
    return lines;
  }
  FakeToolsOnPath fakes_;
  std::filesystem::path dir_;
};

TEST_F(HetznerFakeToolTest, BoxLifecycleThroughTheTool) {
  // The real runner runs the fake tool, whose state carries the power-on and the new server into
  // the later listings.
  auto h = NewHetznerProvider(nullptr);
  ASSERT_TRUE(h->IsAvailable());
  auto boxes = h->ListBoxes();  // stderr noise does not spoil the JSON
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[1].State, "stopped");
  ASSERT_TRUE(h->PowerOn("db-1").has_value());
  EXPECT_EQ(h->ListBoxes().value()[1].State, "running");
  ASSERT_TRUE(h->CreateBox("new-1", "", "hel1", "cx22", "debian-12", "", {}).has_value());
  EXPECT_EQ(h->ListBoxes().value().size(), 4u);

  ::setenv("FAKE_HCLOUD_FAIL_DELETE", "1", 1);
  auto del = h->DeleteBox("web-1");
  ASSERT_FALSE(del.has_value());
  // The tool's message, not its warning.
  EXPECT_EQ(del.error().what(), "exit status 1: hcloud: server delete failed (fake)");

  // CreateBox lists images twice here, as in the scripted create test.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       // The later listings reuse the first one's prices.
                       "context active", "server list -o json", "server-type list -o json", "server poweron db-1",
                       "server list -o json", "image list -o json --type system", "image list -o json --type system",
                       "server create --name new-1 --type cx22 --image 114690387 --location hel1 --label "
                       "ManagedBy=TARNWIG",
                       "server list -o json", "server delete web-1"}));
}

// The lines a listing writes to the activity log, in order: the price run starts with the
// server list but is logged after it, and not at all when there is nothing to price.
TEST_F(HetznerFakeToolTest, ListingLogsItsRunsInOrder) {
  ::setenv("APPDATA", dir_.c_str(), 1);
  struct Case {
    const char* failVar;  // the fake fails this command
    std::vector<std::string> lines;
  } cases[] = {
      {nullptr,
       {"[HETZNER] Running: hcloud server list -o json", "[HETZNER] Running: hcloud server-type list -o json"}},
      {"FAKE_HCLOUD_FAIL_SERVER_TYPE_LIST",
       {"[HETZNER] Running: hcloud server list -o json", "[HETZNER] Running: hcloud server-type list -o json",
        "[HETZNER] Error: exit status 1, Output: hcloud: warning: a newer version is available",
        "hcloud: server-type list failed (fake)"}},
      {"FAKE_HCLOUD_FAIL_SERVER_LIST",
       {"[HETZNER] Running: hcloud server list -o json",
        "[HETZNER] Error: exit status 1, Output: hcloud: warning: a newer version is available",
        "hcloud: server list failed (fake)"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto h = NewHetznerProvider(nullptr);  // with no prices kept from the case before
    if (c.failVar) ::setenv(c.failVar, "1", 1);
    const std::string marker = "listing case " + std::to_string(n++);
    activitylog::LogText(marker);
    auto boxes = h->ListBoxes();
    // Only a failing server list fails the listing. A failing type list still lists the boxes,
    // unpriced.
    EXPECT_EQ(boxes.has_value(), c.failVar == nullptr || std::string(c.failVar) != "FAKE_HCLOUD_FAIL_SERVER_LIST");
    activitylog::LogText("end of " + marker);
    activitylog::Flush();
    if (c.failVar) ::unsetenv(c.failVar);

    std::ifstream in(activitylog::GetLogPath());
    std::vector<std::string> got;
    bool inside = false;
    for (std::string l; std::getline(in, l);) {
      if (l.ends_with("end of " + marker)) break;
      // Every line starts with its "[HH:MM:SS] " stamp.
      if (inside) got.push_back(l.substr(l.find("] ") + 2));
      if (l.ends_with(marker)) inside = true;
    }
    EXPECT_EQ(got, c.lines) << marker;
  }
  ::unsetenv("APPDATA");
}

// A tool that fails with megabytes of noise: the error and the log each get its head.
TEST_F(HetznerFakeToolTest, NoisyFailureIsLoggedOnceAndCut) {
  // APPDATA decides where the log is written, so it is saved here and restored before the checks.
  const char* oldAppData = std::getenv("APPDATA");
  const std::string savedAppData = oldAppData ? oldAppData : "";
  ::setenv("APPDATA", (dir_ / "app").c_str(), 1);
  ::setenv("FAKE_HCLOUD_FAIL_SERVER_LIST", "1", 1);
  ::setenv("FAKE_HCLOUD_NOISE_BYTES", "1000000", 1);
  ::unsetenv("FAKE_HCLOUD_STDERR_NOISE");
  auto h = NewHetznerProvider(nullptr);
  auto boxes = h->ListBoxes();
  ASSERT_FALSE(boxes.has_value());
  // The reason in the error is cut to kReasonLimit characters, followed by an ellipsis.
  EXPECT_EQ(boxes.error().what(),
            "failed to list servers: exit status 1: " + std::string(kReasonLimit, 'x') + "\u2026");
  activitylog::Flush();
  std::string log;
  for (auto& e : std::filesystem::directory_iterator(dir_ / "app" / "murvane" / "tarnwig" / "logs")) {
    std::ifstream in(e.path());
    log.append(std::istreambuf_iterator<char>(in), {});
  }
  if (oldAppData)
    ::setenv("APPDATA", savedAppData.c_str(), 1);
  else
    ::unsetenv("APPDATA");
  EXPECT_LT(log.size(), 2 * kLoggedOutputLimit) << "the output is logged more than once, or whole";
  // The log keeps the first kLoggedOutputLimit bytes of the output, then a count of the bytes left
  // out.
  EXPECT_NE(log.find("[HETZNER] Error: exit status 1, Output: " + std::string(kLoggedOutputLimit, 'x') + "... (" +
                     std::to_string(1000000 + 34 - kLoggedOutputLimit) + " more bytes)\n"),
            std::string::npos)
      << log.substr(0, 300);
}

// A probe's own limit cuts a hung run short, whatever the runner's limit.
TEST_F(HetznerFakeToolTest, ShortCallLimitCutsAHungProbe) {
  ::setenv("FAKE_HCLOUD_HANG", "1", 1);
  RealHetznerCommandRunner runner;
  auto start = std::chrono::steady_clock::now();
  // The 300 ms limit given here wins over the runner's default, so the hung fake is killed well
  // within five seconds.
  CommandOutput r = runner.RunWithin({"context", "active"}, std::chrono::milliseconds(300));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->Is("timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HetznerFakeToolTest, HungToolIsKilledAtTheTimeout) {
  ::setenv("FAKE_HCLOUD_HANG", "1", 1);
  // Here the runner's own 300 ms timeout applies to a plain Run.
  RealHetznerCommandRunner runner(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  CommandOutput r = runner.Run({"server", "list", "-o", "json"});
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.error->Is("timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tarnwig::cloud
