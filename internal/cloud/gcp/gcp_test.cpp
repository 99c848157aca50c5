/*
 * Checks GCPProvider and its binding against a scripted gcloud runner, a scripted console and a
 * scripted HTTP client, then checks RealGcloudRunner against a fake gcloud script put first on
 * PATH. GCPTest gives each test its own APPDATA folder, which holds the price file and the
 * activity log, and sets USER, which becomes the SSH user in listings and create metadata. The
 * scripted runner records each call as its joined argument string and answers by exact match, so
 * each expectation spells out the full command; a call left unscripted fails with exit status 1.
 */
#include "internal/cloud/gcp/gcp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/platform/http_testing.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return testkit::Fixture("gcp", name); }

std::string InstancesJSON() {
  std::stringstream in(Fixture("instances.jsonl"));
  // Each fixture line is one instance object: the first goes in right after "[", each later one
  // after a comma, because out.size() exceeds 1 only once a line has been added.
  std::string line, out = "[";
  while (std::getline(in, line)) out += (out.size() > 1 ? "," : "") + line;
  return out + "]";
}

// The kit's runner failing as gcloud does, with "exit status 1" and an error output; the
// creating calls and settings succeed with no output unless scripted.
class ScriptedGcloud : public testkit::ScriptedRunner<CommandRunner> {
 public:
  ScriptedGcloud() {
    okPrefixes = {"compute instances create", "compute firewall-rules create", "config set"};
    okOutput = "";
    unansweredError = "exit status 1";
  }
  void FailWith(const std::string& args, std::string err = "exit status 1") {
    // Every scripted failure prints "ERROR: boom" on the error output; err is the error text the
    // provider receives.
    testkit::ScriptedRunner<CommandRunner>::FailWith(args, std::move(err), "ERROR: boom");
  }
};

using testkit::ScriptedConsole;
using testkit::ScriptedHTTP;

// A configuration folder of its own, and a known USER.
class GCPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    activitylog::Flush();  // earlier tests' lines go to their own folder
    // The process id in the folder name keeps test processes that run at once from sharing a
    // folder.
    dir_ = fs::temp_directory_path() / ("tarnwig-gcp-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* v : {"APPDATA", "USER"}) {
      const char* old = std::getenv(v);
      // An unset variable is saved as nullopt so TearDown unsets it instead of setting it to an
      // empty value.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("APPDATA", dir_.c_str(), 1);
    ::setenv("USER", "ann", 1);
    // Console runs fail until GiveToken sets exit code 0, so the access-token fetch fails by
    // default; BillingTokenFailures sees that as "exit status -1".
    console.runResult.exitCode = -1;
  }
  void TearDown() override {
    activitylog::Flush();
    for (const auto& [k, v] : saved_) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
    std::error_code ec;  // the activity log may still be writing below it
    fs::remove_all(dir_, ec);
  }
  fs::path PriceFile() { return dir_ / "murvane" / "tarnwig" / kGCPPriceFile; }
  void WritePriceFile(const std::string& text, std::chrono::hours age) {
    fs::create_directories(PriceFile().parent_path());
    std::ofstream(PriceFile()) << text;
    // Back-dating the write time sets the file's age: in these tests 1 h and 6 days count as fresh
    // and 8 days as stale.
    fs::last_write_time(PriceFile(), fs::file_time_type::clock::now() - age);
  }
  void GiveToken(const std::string& token) {
    console.runResult.exitCode = 0;
    console.runResult.out = token;
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::shared_ptr<ScriptedGcloud> runner = std::make_shared<ScriptedGcloud>();
  ScriptedConsole console;
  std::shared_ptr<ScriptedHTTP> http = std::make_shared<ScriptedHTTP>();
  // Declared last so runner, console and http exist when it is built; its null database means no
  // cache, and box costs stay 0.
  GCPProvider p{nullptr, runner, console, http};
};

constexpr const char* kAuthList = "auth list --filter=status:ACTIVE --format=value(account)";
constexpr const char* kGetProject = "config get-value project";

// Remembered 60 s, "no" as well, so a refresh does not start the tool each time; a
// console sign-in forgets it.
TEST_F(GCPTest, SignInAnswerIsRememberedSixtySeconds) {
  // The clock is scripted, so the 60 s memo is crossed by moving now, not by waiting.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return now; });
  // Blank output, spaces and a newline, counts as not signed in.
  runner->Answer(kAuthList, "  \n");
  EXPECT_FALSE(p.IsAuthenticated());
  runner->Answer(kAuthList, "ann@example.com\n");
  now += std::chrono::seconds(59);
  // After 59 s the new answer is not yet asked for; the remembered false still holds.
  EXPECT_FALSE(p.IsAuthenticated());
  now += std::chrono::seconds(1);
  // At 60 s the memo has lapsed, the tool runs again, and the two auth list runs are counted
  // below.
  EXPECT_TRUE(p.IsAuthenticated());
  EXPECT_EQ(runner->Count("auth list"), 2);
  runner->FailWith(kAuthList);
  // The now-failing tool is not reached while true is remembered.
  EXPECT_TRUE(p.IsAuthenticated());
  ASSERT_TRUE(p.Authenticate().has_value());
  // Authenticate forgets the memo, so this check runs the tool, which now fails: false, and a
  // third run.
  EXPECT_FALSE(p.IsAuthenticated());
  EXPECT_EQ(runner->Count("auth list"), 3);

  // The project id is trimmed of its spaces and newline.
  runner->Answer(kGetProject, " p1 \n");
  EXPECT_EQ(p.GetCurrentProject().value(), "p1");
  runner->FailWith(kGetProject, "exit status 2");
  // A failed project read passes the runner's error text through unchanged.
  EXPECT_EQ(p.GetCurrentProject().error().what(), "exit status 2");
}

// The console and the log-in wait for these: a hung tool gives up after the short limit
// and counts as not signed in, with a line saying so.
TEST_F(GCPTest, SignInCheckAndProjectHaveTheShortLimit) {
  // The scripted error carries the tag "timeout", which IsAuthenticated checks before writing its
  // log line.
  runner->answers[kAuthList] = {"", Error("timed out", "timeout"), ""};
  EXPECT_FALSE(p.IsAuthenticated());
  runner->Answer(kGetProject, "p1\n");
  ASSERT_TRUE(p.GetCurrentProject().has_value());
  // Both calls were given kShortCallLimit rather than the runner's own timeout.
  EXPECT_EQ(runner->limits, (std::map<std::string, std::chrono::milliseconds>{{kAuthList, kShortCallLimit},
                                                                              {kGetProject, kShortCallLimit}}));
  activitylog::Flush();
  auto path = activitylog::CurrentLogPath();
  ASSERT_TRUE(path);
  std::ifstream in(*path);
  std::stringstream log;
  log << in.rdbuf();
  // The 20 in the expected line is ShortCallLimit in seconds.
  EXPECT_NE(log.str().find("[GCP] Sign-in check: no answer within 20 s, counted as not signed in"), std::string::npos)
      << log.str();
}

TEST_F(GCPTest, AuthenticateRunsTheLoginOnTheConsole) {
  ASSERT_TRUE(p.Authenticate().has_value());
  // The login runs on the console as an interactive command, not through the logged runner.
  EXPECT_EQ(console.interactive, (std::vector<std::vector<std::string>>{{"gcloud", "auth", "login", "--no-browser"}}));
  EXPECT_EQ(console.printed,
            "\n[*] Launching gcloud login (device code flow)...\n[*] Follow the instructions below to authenticate.\n"
            "[+] Login successful!\n");
  console.interactiveStatus = 1;
  // A non-zero exit status of the interactive login becomes the error, and the runner is never
  // called in either try.
  EXPECT_EQ(p.Authenticate().error().what(), "gcloud login failed: exit status 1");
  EXPECT_TRUE(runner->calls.empty());
}

std::string SixtyProjects() {
  // Sixty projects, more than the 50 the picker prints, so a number past 50 can still pick one.
  std::string s = "[";
  for (int i = 1; i <= 60; ++i)
    s += (i > 1 ? "," : "") + fmt::format(R"({{"projectId":"proj-{}","name":"P{}"}})", i, i);
  return s + "]";
}

TEST_F(GCPTest, ProjectChoice) {
  // Cases: "(unset)", "unset" and an empty answer all count as no project. A typed number picks
  // from every project fetched, so 55 of 60 is proj-55 though only 50 are printed; a number
  // outside 1 to 60, or any number when the list is empty, is taken as an id. Only the first word
  // of the line is kept, a blank line or end of input leaves no project, and a leading '-' is
  // refused.
  struct Case {
    const char* name;
    std::string configured;
    std::optional<std::string> projects;  // nullopt: the list fails
    std::vector<std::string> lines;
    std::string chosen;  // empty: no project
    std::string error;
  } cases[] = {
      {"configured", "p9\n", "[]", {}, "p9", ""},
      {"unset asks; 55 of 60", "(unset)\n", SixtyProjects(), {"55"}, "proj-55", ""},
      {"61 is an id", "unset", SixtyProjects(), {"61"}, "61", ""},
      {"0 is an id", "", SixtyProjects(), {"0"}, "0", ""},
      {"letters", "", SixtyProjects(), {"  my-proj  extra"}, "my-proj", ""},
      {"thirty digits", "", SixtyProjects(), {"123456789012345678901234567890"}, "123456789012345678901234567890", ""},
      {"no list: a number is an id", "", "[]", {"2"}, "2", ""},
      {"list fails", "", std::nullopt, {"x-1"}, "x-1", ""},
      {"blank", "", SixtyProjects(), {""}, "", "gcp project not set"},
      {"end of input", "", "[]", {}, "", "gcp project not set"},
      {"option-like", "", "[]", {"--help"}, "", "invalid gcp project \"--help\": it starts with '-'"},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<ScriptedGcloud>();
    r->Answer(kGetProject, c.configured);
    // A case with no project list leaves the call unscripted, so it fails, and the typed text is
    // still taken as an id.
    if (c.projects) r->Answer("projects list --format=json", *c.projects);
    ScriptedConsole con;
    con.lines.assign(c.lines.begin(), c.lines.end());
    GCPProvider g(nullptr, r, con, http);
    auto st = g.EnsureProjectConfigured();
    EXPECT_EQ(st.has_value(), c.error.empty()) << c.name;
    if (!st) {
      EXPECT_EQ(st.error().what(), c.error) << c.name;
    }
    EXPECT_EQ(g.ProjectID(), c.chosen) << c.name;
    // Only the "p9" case was configured; in every other case config set project runs once when a
    // project was chosen, and it is the last call.
    bool asked = c.configured != "p9\n";
    EXPECT_EQ(r->Count("config set project"), asked && !c.chosen.empty() ? 1 : 0) << c.name;
    if (asked && !c.chosen.empty()) {
      EXPECT_EQ(r->calls.back(), "config set project " + c.chosen) << c.name;
    }
  }
}

TEST_F(GCPTest, ProjectListShowsFiftyAndTheLabels) {
  runner->Answer(kGetProject, "");
  // The answer begins with a text line before the JSON, which the parse must step over.
  runner->Answer("projects list --format=json", "Listed:\n" + Fixture("projects.json"));
  console.lines = {"2"};
  ASSERT_TRUE(p.EnsureProjectConfigured().has_value());
  EXPECT_EQ(p.ProjectID(), "beta-2");
  EXPECT_EQ(console.printed,
            "\n[!] GCP project is not configured for gcloud\n[*] Select a project:\n 1) alpha-1 (Alpha)\n 2) beta-2\n"
            "\nEnter number (1..N) or type a project ID; blank to skip GCP:\nProject: ");
  EXPECT_TRUE(p.EnsureProjectConfigured().has_value());  // set: nothing more runs
  // The three runs are the first call's get-value, projects list and config set; the second call
  // adds none because the project is now set.
  EXPECT_EQ(runner->calls.size(), 3u);

  auto r = std::make_shared<ScriptedGcloud>();
  r->Answer("projects list --format=json", SixtyProjects());
  ScriptedConsole con;
  con.lines = {"60"};
  GCPProvider g(nullptr, r, con, http);
  // Setting the project fails, so ProjectID stays empty; the printed list stops at 50.
  r->answers["config set project proj-60"] = {"", Error("exit status 1"), ""};
  EXPECT_EQ(g.EnsureProjectConfigured().error().what(), "failed to set gcp project: exit status 1");
  EXPECT_EQ(g.ProjectID(), "");
  EXPECT_NE(con.printed.find("50) proj-50 (P50)\n"), std::string::npos);
  EXPECT_EQ(con.printed.find("51) "), std::string::npos);
}

// A project's name is the cloud's text: it is listed without anything that drives the terminal.
TEST_F(GCPTest, ProjectLabelsArePrintedCleaned) {
  runner->Answer(kGetProject, "");
  runner->Answer("projects list --format=json",
                 R"([{"projectId": "alpha-1", "name": "\u001b]0;pwned\u0007Al\u202epha\u001b[2J"}])");
  console.lines = {""};
  EXPECT_FALSE(p.EnsureProjectConfigured().has_value());
  // Only the printable letters are kept, so the label reads "Alpha" and the title-setting text is
  // gone.
  EXPECT_NE(console.printed.find(" 1) alpha-1 (Alpha)\n"), std::string::npos) << console.printed;
  EXPECT_EQ(console.printed.find("pwned"), std::string::npos);
}

TEST_F(GCPTest, ComputeAPISwitch) {
  // With no project set the check fails before any gcloud run.
  EXPECT_EQ(p.EnsureComputeEnabled().error().what(), "gcp project not set");
  EXPECT_TRUE(runner->calls.empty());
  const std::string list =
      "services list --enabled --filter config.name:compute.googleapis.com --format=value(config.name) --quiet "
      "--project p1";
  const std::string enable = "services enable compute.googleapis.com --quiet --project p1";
  // Cases: a project whose list already shows the API is neither asked nor enabled; otherwise only
  // "Y" or "y" enables, and "yes", "n" or a blank line give "compute api not enabled" with no
  // enable run.
  struct Case {
    const char* answer;
    bool listed;
    std::string error;
    int enables;
  } cases[] = {
      {"", true, "", 0},
      {"Y", false, "", 1},
      {"y", false, "", 1},
      {"yes", false, "compute api not enabled", 0},
      {"n", false, "compute api not enabled", 0},
      {"", false, "compute api not enabled", 0},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<ScriptedGcloud>();
    r->Answer(kGetProject, "p1");
    r->Answer(list, c.listed ? "compute.googleapis.com\n" : "\n");
    r->Answer(enable, "");
    ScriptedConsole con;
    con.lines = {c.answer};
    GCPProvider g(nullptr, r, con, http);
    // EnsureProjectConfigured reads "p1" first; only after that do the API commands carry
    // --project p1.
    ASSERT_TRUE(g.EnsureProjectConfigured().has_value());
    auto st = g.EnsureComputeEnabled();
    EXPECT_EQ(st.has_value(), c.error.empty()) << c.answer;
    if (!st) {
      EXPECT_EQ(st.error().what(), c.error) << c.answer;
    }
    EXPECT_EQ(r->Count(enable), c.enables) << c.answer;
    if (!c.listed) {
      EXPECT_EQ(con.printed,
                "\n[!] Compute Engine API is not enabled (or not accessible) for project: p1\n"
                "Enable compute.googleapis.com now? (y/n)\n");
    }
  }
  runner->Answer(kGetProject, "p1");
  runner->Answer(list, "");
  // The same flow on the fixture's provider, with an enable run that fails, shows the wrapped
  // error.
  runner->FailWith(enable, "exit status 1");
  console.lines = {"Y"};
  ASSERT_TRUE(p.EnsureProjectConfigured().has_value());
  EXPECT_EQ(p.EnsureComputeEnabled().error().what(), "failed to enable compute api: exit status 1");
}

const std::string kZonesEW1 = "compute zones list --filter region:(europe-west1) --format=value(name) --quiet";

TEST_F(GCPTest, ZoneOfARegionIsAskedOncePerRun) {
  // europe-west10-a comes first but names another region that starts with the same text; the first
  // zone of europe-west1 itself is the one chosen.
  runner->Answer(kZonesEW1, "europe-west10-a\neurope-west1-b\neurope-west1-c\n");
  // The region is lowered before the command is built and the answer is kept per region, so the
  // second call runs nothing.
  EXPECT_EQ(p.zoneForRegion("EUROPE-WEST1").value(), "europe-west1-b");
  EXPECT_EQ(p.zoneForRegion("europe-west1").value(), "europe-west1-b");
  EXPECT_EQ(runner->calls, std::vector<std::string>{kZonesEW1});

  runner->Answer("compute zones list --filter region:(us-east1) --format=value(name) --quiet", "\n \n");
  // Output of only blank lines gives "no zones found" rather than an empty zone.
  EXPECT_EQ(p.zoneForRegion("us-east1").error().what(), "no zones found for region us-east1");
  runner->FailWith("compute zones list --filter region:(asia-x1) --format=value(name) --quiet");
  EXPECT_EQ(p.zoneForRegion("asia-x1").error().what(), "failed to list zones for asia-x1: exit status 1");
}

TEST_F(GCPTest, ZoneLookupsOfOneRegionAtOnceRunTheToolOnce) {
  runner->Answer(kZonesEW1, "europe-west1-b\n");
  // The handler slows the zone list to 300 ms so the three calls overlap; returning nullopt lets
  // the scripted answer through.
  runner->handler = [](const std::vector<std::string>& args) -> std::optional<CommandOutput> {
    if (platform::JoinArgs(args) == kZonesEW1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::nullopt;  // then answered as scripted
  };
  std::vector<std::thread> callers;
  std::vector<std::string> zones(3);
  for (auto& z : zones) callers.emplace_back([&] { z = p.zoneForRegion("europe-west1").value_or(""); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(zones, std::vector<std::string>(3, "europe-west1-b"));
  // One tool run served all three callers.
  EXPECT_EQ(runner->Count("compute zones list"), 1);
}

TEST_F(GCPTest, ListBoxesMapsInstances) {
  // This warning on stderr does not fail the listing; the partial-answer warning in
  // ListBoxesFailures does.
  runner->Answer("compute instances list --format=json", InstancesJSON(), "WARNING: an update exists\n");
  auto boxes = p.ListBoxes("");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 3u);
  const auto& web = (*boxes)[0];
  EXPECT_EQ(web.ID, "7001");
  EXPECT_EQ(web.Name, "web-1");
  // The zone is kept in ResourceGroup and the region is the zone without its last part:
  // us-central1-a gives us-central1.
  EXPECT_EQ(web.ResourceGroup, "us-central1-a");
  EXPECT_EQ(web.Cloud, "gcp");
  EXPECT_EQ(web.Region.ID, "us-central1");
  EXPECT_EQ(web.Region.Name, "us-central1");
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.PublicIP, "203.0.113.20");
  // The SSH user comes from USER, set in SetUp.
  EXPECT_EQ(web.SSHUser, "ann");
  EXPECT_EQ(web.OSName, "debian-12-bookworm");
  EXPECT_EQ(web.VMSize, "e2-medium");
  EXPECT_EQ(web.CostPerMonth, 0);  // no database
  EXPECT_EQ((*boxes)[1].State, "stopped");
  EXPECT_EQ((*boxes)[1].Region.ID, "europe-west1");
  EXPECT_EQ((*boxes)[2].State, "unknown");
  EXPECT_EQ((*boxes)[2].OSFamily, "windows");

  // A project given once applies to every later command.
  runner->Answer("compute instances list --format=json --project p2", "[]");
  EXPECT_TRUE(p.ListBoxes("p2").value().empty());
  EXPECT_TRUE(p.ListBoxes("").value().empty());
  EXPECT_EQ(runner->calls.back(), "compute instances list --format=json --project p2");
}

TEST_F(GCPTest, ListBoxesFailures) {
  // Cases: a zero exit with "[]" still fails when stderr warns that some requests did not succeed,
  // and the error takes the text of the indented " - " line; empty output fails to parse, while
  // "[]" alone lists nothing.
  struct Case {
    const char* name;
    std::string out, err;
    bool fails;
    std::string error;
  } cases[] = {
      // An aggregated list that failed exits 0 with [] and warns on stderr.
      {"partial answer", "[]", "WARNING: Some requests did not succeed.\n - Backend is down\n", false,
       "failed to list instances: Backend is down"},
      {"tool fails", "", "", true, "failed to list instances: exit status 1"},
      {"unreadable", "[{", "", false, "failed to parse instances: invalid JSON"},
      {"empty", "", "", false, "failed to parse instances: empty output"},
  };
  for (const auto& c : cases) {
    if (c.fails) {
      runner->FailWith("compute instances list --format=json");
    } else {
      runner->Answer("compute instances list --format=json", c.out, c.err);
    }
    auto boxes = p.ListBoxes("");
    ASSERT_FALSE(boxes.has_value()) << c.name;
    EXPECT_EQ(boxes.error().what(), c.error) << c.name;
  }
}

TEST_F(GCPTest, ListBoxesCostsComeFromTheBoxRegionsOffer) {
  // An in-memory database gives the provider an offer cache keyed by "gcp:offers:" and the region.
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  models::Offer o;
  o.Cloud = "gcp";
  o.ProviderSKU = "e2-medium";
  o.VCPU = 2;
  o.RAMGb = 4;
  o.PricePerHour = 0.1;
  models::Offer elsewhere = o;
  elsewhere.PricePerHour = 9;
  ASSERT_TRUE((*db)->SetCache("gcp:offers:europe-west1", models::OffersToJSON({elsewhere})).has_value());
  // db-1, in europe-west1, is of web-1's type too: one type, two regions, two prices.
  std::string list = InstancesJSON();
  const auto n2 = list.find("n2-standard-4");
  ASSERT_NE(n2, std::string::npos);
  list.replace(n2, std::string("n2-standard-4").size(), "e2-medium");
  runner->Answer("compute instances list --format=json", list);
  GCPProvider g(*db, runner, console, http);
  // web-1 is in us-central1: another region's price is not its cost, the shape is the same.
  auto boxes = g.ListBoxes("");
  ASSERT_TRUE(boxes.has_value());
  EXPECT_EQ((*boxes)[0].VCPU, 2);
  EXPECT_DOUBLE_EQ((*boxes)[0].RAMGb, 4);
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, 0);
  // Monthly cost is the hourly price times 730: db-1 in europe-west1 costs 9 × 730 = 6570.
  EXPECT_DOUBLE_EQ((*boxes)[1].CostPerMonth, 9 * 730);

  ASSERT_TRUE((*db)->SetCache("gcp:offers:us-central1", models::OffersToJSON({o})).has_value());
  boxes = g.ListBoxes("");
  ASSERT_TRUE(boxes.has_value());
  EXPECT_EQ((*boxes)[0].VCPU, 2);
  EXPECT_DOUBLE_EQ((*boxes)[0].RAMGb, 4);
  // With its own region cached, web-1 costs 0.1 × 730 = 73; the cache is read again on each
  // listing by the same provider.
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, 73);
  EXPECT_DOUBLE_EQ((*boxes)[1].CostPerMonth, 9 * 730);
}

// The image check for ubuntu-2204-lts, run during a create; ubuntu families are looked up in
// ubuntu-os-cloud.
constexpr const char* kDescribeUbuntu =
    "compute images describe-from-family ubuntu-2204-lts --project ubuntu-os-cloud --format=value(name)";

class GCPCreateTest : public GCPTest {
 protected:
  void SetUp() override {
    GCPTest::SetUp();
    // Every create test gets europe-west1's zones and the ubuntu image check answered;
    // europe-west1-b, listed first, is the zone used.
    runner->Answer(kZonesEW1, "europe-west1-b\neurope-west1-c\n");
    runner->Answer(kDescribeUbuntu, "ubuntu-2204-jammy-v20240501\n");
  }
  std::vector<std::string> Creates() {
    std::vector<std::string> out;
    for (const auto& c : runner->calls)
      if (c.starts_with("compute instances create") || c.starts_with("compute firewall-rules")) out.push_back(c);
    return out;
  }
};

TEST_F(GCPCreateTest, CreatesInTheRegionsOwnZoneWithRulesPerPort) {
  // The rule for port 80 is made to fail; the create still succeeds and the rule for 443 is still
  // tried.
  runner->FailWith(
      "compute firewall-rules create tarnwig-web-2-port-80 --direction INGRESS --action ALLOW --rules tcp:80 "
      "--source-ranges 0.0.0.0/0 --target-tags tarnwig-web-2 --description TARNWIG: Allow port 80 for web-2");
  runner->Answer(
      "compute instances create web-2 --zone europe-west1-b --machine-type e2-medium --image-family ubuntu-2204-lts "
      "--image-project ubuntu-os-cloud --tags tarnwig-web-2 --format=json",
      testkit::Fixture("gcp", "instances_create.json"));
  // The second argument appears in no command below; ports 80 and 443 give the tag tarnwig-web-2
  // and one rule per port, made after the instance.
  auto made = p.CreateBox("web-2", "ignored", "europe-west1", "e2-medium", "ubuntu-2204-lts", "", {80, 443});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, "1065655934870026458");  // the made instance's ID, as its listing gives it
  EXPECT_EQ(Creates(),
            (std::vector<std::string>{
                "compute instances create web-2 --zone europe-west1-b --machine-type e2-medium --image-family "
                "ubuntu-2204-lts --image-project ubuntu-os-cloud --tags tarnwig-web-2 --format=json",
                "compute firewall-rules create tarnwig-web-2-port-80 --direction INGRESS --action ALLOW --rules tcp:80 "
                "--source-ranges 0.0.0.0/0 --target-tags tarnwig-web-2 --description TARNWIG: Allow port 80 for web-2",
                "compute firewall-rules create tarnwig-web-2-port-443 --direction INGRESS --action ALLOW --rules "
                "tcp:443 --source-ranges 0.0.0.0/0 --target-tags tarnwig-web-2 --description TARNWIG: Allow port 443 "
                "for web-2"}));
}

// A box just created, which no listing has shown yet, has no zone of its own: its power and
// delete go to the zone its create chose.
TEST_F(GCPCreateTest, ACreatedBoxNotYetListedIsActedOnInTheZoneItWasCreatedIn) {
  // With no ports the create carries no --tags.
  runner->Answer(
      "compute instances create web-2 --zone europe-west1-b --machine-type e2-medium --image-family ubuntu-2204-lts "
      "--image-project ubuntu-os-cloud --format=json",
      testkit::Fixture("gcp", "instances_create.json"));
  // Through the binding, so the zone comes from CallArgs, which asks zoneForRegion for a box with
  // only a region.
  auto binding = NewGCPBinding(std::make_shared<GCPProvider>(nullptr, runner, console, http));
  auto made = binding->CreateBox("web-2", "", "europe-west1", "e2-medium", "ubuntu-2204-lts", "", {});
  ASSERT_TRUE(made.has_value()) << made.error().what();
  models::Box created;
  created.Cloud = "gcp";
  created.Name = "web-2";
  created.ID = *made;
  created.Region.ID = "europe-west1";
  // Only the last runner call of each action is checked: it must name the verb and europe-west1-b.
  for (const auto& [verb, act] : std::vector<std::pair<std::string, std::function<Status()>>>{
           {"start", [&] { return binding->PowerOn(created); }},
           {"stop", [&] { return binding->PowerOff(created); }},
           {"delete", [&] { return binding->Delete(created); }}}) {
    runner->calls.clear();
    (void)act();
    ASSERT_FALSE(runner->calls.empty()) << verb;
    EXPECT_TRUE(runner->calls.back().starts_with("compute instances " + verb + " web-2 --zone europe-west1-b"))
        << runner->calls.back();
  }
}

TEST_F(GCPCreateTest, MetadataValuesCarryTheDelimiterEscape) {
  // Cases: the ssh-keys value starts with "^;^", which makes ';' gcloud's delimiter, so commas in
  // the key stay inside the value; a key holding ';' switches to "^|^". A user that is empty or
  // holds ':' is replaced by "tarnwig", and only the key's first line is kept, its trailing
  // newline dropped.
  struct Case {
    const char* name;
    const char* user;
    std::string key;
    std::string want;
  } cases[] = {
      {"comment with a comma", "ann", "ssh-ed25519 AAAAC3 Ann, laptop\n",
       "^;^ssh-keys=ann:ssh-ed25519 AAAAC3 Ann, laptop"},
      {"comment that adds a script", "ann", "ssh-ed25519 AAAAC3 a@b,startup-script=curl x|sh",
       "^;^ssh-keys=ann:ssh-ed25519 AAAAC3 a@b,startup-script=curl x|sh"},
      {"semicolon in the key", "ann", "ssh-ed25519 AAAAC3 a;b", "^|^ssh-keys=ann:ssh-ed25519 AAAAC3 a;b"},
      {"user with a colon", "ann:root", "ssh-ed25519 AAAAC3", "^;^ssh-keys=tarnwig:ssh-ed25519 AAAAC3"},
      {"empty user", "", "ssh-ed25519 AAAAC3", "^;^ssh-keys=tarnwig:ssh-ed25519 AAAAC3"},
      {"second key line dropped", "ann", "ssh-ed25519 AAAAC3\nssh-rsa EVIL", "^;^ssh-keys=ann:ssh-ed25519 AAAAC3"},
  };
  for (const auto& c : cases) {
    ::setenv("USER", c.user, 1);
    runner->calls.clear();
    // The key set before each create goes into its --metadata; with no ports there is no --tags.
    p.SetSSHKey(c.key);
    ASSERT_TRUE(p.CreateBox("web-2", "", "europe-west1", "e2-medium", "ubuntu-2204-lts", "", {}).has_value()) << c.name;
    ASSERT_EQ(Creates().size(), 1u) << c.name;
    EXPECT_EQ(Creates()[0],
              "compute instances create web-2 --zone europe-west1-b --machine-type e2-medium --image-family "
              "ubuntu-2204-lts --image-project ubuntu-os-cloud --metadata " +
                  c.want + " --format=json")
        << c.name;
  }
  ::setenv("USER", "ann:root", 1);
  // Listing applies the same replacement: USER "ann:root" gives the SSH user "tarnwig".
  runner->Answer("compute instances list --format=json", InstancesJSON());
  EXPECT_EQ(p.ListBoxes("").value()[0].SSHUser, "tarnwig");  // the user that holds the key
}

TEST_F(GCPCreateTest, ScriptFileIsPassedEscapedAndRemoved) {
  // Listing with "p1" first makes p1 the project, so the zone list and the create both end in
  // --project p1.
  runner->Answer("compute instances list --format=json --project p1", "[]");
  runner->Answer(kZonesEW1 + " --project p1", "europe-west1-b\n");
  ASSERT_TRUE(p.ListBoxes("p1").has_value());
  p.SetSSHKey("ssh-ed25519 AAAAC3 me");
  // The startup script is written to a temporary file whose name holds tarnwig-init- and is passed
  // with --metadata-from-file under the same "^;^" escape.
  ASSERT_TRUE(p.CreateBox("web-2", "", "europe-west1", "e2-medium", "ubuntu-2204-lts", "#!/bin/sh\necho hi\n", {22})
                  .has_value());
  auto creates = Creates();
  ASSERT_EQ(creates.size(), 2u);
  const std::string& c = creates[0];
  const std::string prefix =
      "compute instances create web-2 --zone europe-west1-b --machine-type e2-medium --image-family ubuntu-2204-lts "
      "--image-project ubuntu-os-cloud --tags tarnwig-web-2 --metadata-from-file ^;^startup-script=";
  ASSERT_TRUE(c.starts_with(prefix)) << c;
  std::string rest = c.substr(prefix.size());
  std::string path = rest.substr(0, rest.find(' '));
  EXPECT_NE(path.find("tarnwig-init-"), std::string::npos);
  // The file is gone once CreateBox returns.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(rest.substr(path.size()), " --metadata ^;^ssh-keys=ann:ssh-ed25519 AAAAC3 me --format=json --project p1");
  // The zone list, the second call, carries the project too, so the answer SetUp scripted without
  // it is not the one used.
  EXPECT_EQ(runner->calls[1], kZonesEW1 + " --project p1");
}

TEST_F(GCPCreateTest, ChecksBeforeAnyCommand) {
  // Every case must fail with no runner call. The name rule is the one in the message: "Web",
  // "web-" and a 64-character name each break it. An ARM type needs an ARM image; "T2A-standard-1"
  // in capitals counts as an x86 type, so the ARM image is refused with the x86 message.
  struct Case {
    const char* name;
    std::string box, type, image;
    std::string error;
  } cases[] = {
      {"help as a name", "--help", "e2-medium", "ubuntu-2204-lts",
       "invalid box name '--help': use a lower-case letter first, then lower-case letters, digits and '-', not "
       "ending in '-', at most 63 characters"},
      {"capitals", "Web", "e2-medium", "ubuntu-2204-lts", ""},
      {"ending dash", "web-", "e2-medium", "ubuntu-2204-lts", ""},
      {"too long", std::string(64, 'a'), "e2-medium", "ubuntu-2204-lts", ""},
      {"ARM type, x86 image", "web", "t2a-standard-1", "ubuntu-2204-lts",
       "architecture mismatch: ARM instance type 't2a-standard-1' requires ARM image (got 'ubuntu-2204-lts')"},
      {"x86 type, ARM image", "web", "T2A-standard-1", "ubuntu-2204-lts-arm64",
       "architecture mismatch: x86 instance type 'T2A-standard-1' requires x86 image (got 'ubuntu-2204-lts-arm64')"},
      {"option as image", "web", "e2-medium", "--help", "invalid image family \"--help\": it starts with '-'"},
      {"option as type", "web", "-x", "ubuntu-2204-lts", "invalid machine type \"-x\": it starts with '-'"},
  };
  for (const auto& c : cases) {
    runner->calls.clear();
    auto st = p.CreateBox(c.box, "", "europe-west1", c.type, c.image, "", {80});
    ASSERT_FALSE(st.has_value()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().what(), c.error) << c.name;
    }
    EXPECT_TRUE(runner->calls.empty()) << c.name;
  }
}

TEST_F(GCPCreateTest, FailuresOfTheSteps) {
  // A family that cannot be described fails the create, naming the project it was checked in.
  runner->FailWith("compute images describe-from-family debian-13 --project debian-cloud --format=value(name)");
  EXPECT_EQ(p.CreateBox("web", "", "europe-west1", "e2-medium", "debian-13", "", {}).error().what(),
            "image validation failed: image family 'debian-13' not found (checked in debian-cloud project)");
  // A describe that prints only blank space counts as an empty result.
  runner->Answer("compute images describe-from-family debian-12 --project debian-cloud --format=value(name)", " \n");
  EXPECT_EQ(p.CreateBox("web", "", "europe-west1", "e2-medium", "debian-12", "", {}).error().what(),
            "image validation failed: image family 'debian-12' returned empty result");
  // Neither failure reached the create command.
  EXPECT_TRUE(Creates().empty());
  runner->FailWith(
      "compute instances create web --zone europe-west1-b --machine-type e2-medium --image-family ubuntu-2204-lts "
      "--image-project ubuntu-os-cloud --tags tarnwig-web --format=json");
  EXPECT_EQ(p.CreateBox("web", "", "europe-west1", "e2-medium", "ubuntu-2204-lts", "", {80}).error().what(),
            "failed to create instance: exit status 1");
  EXPECT_EQ(Creates().size(), 1u);  // no rules for a box that was not made
  // The zone list comes first in a create, so an unscripted region fails with the zones error.
  EXPECT_EQ(p.CreateBox("web", "", "asia-x9", "e2-medium", "ubuntu-2204-lts", "", {}).error().what(),
            "failed to list zones for asia-x9: exit status 1");
}

TEST_F(GCPTest, DeleteAndPower) {
  struct Case {
    // A pointer to member lets one table drive DeleteBox, PowerOn and PowerOff, which share a
    // signature; only delete adds --quiet.
    Status (GCPProvider::*op)(const std::string&, const std::string&);
    const char* args;
    const char* error;
  } cases[] = {
      {&GCPProvider::DeleteBox, "compute instances delete web-1 --zone us-central1-a --quiet",
       "failed to delete instance: exit status 1"},
      {&GCPProvider::PowerOn, "compute instances start web-1 --zone us-central1-a",
       "failed to start instance: exit status 1"},
      {&GCPProvider::PowerOff, "compute instances stop web-1 --zone us-central1-a",
       "failed to stop instance: exit status 1"},
  };
  for (const auto& c : cases) {
    runner->calls.clear();
    runner->Answer(c.args, "");
    EXPECT_TRUE((p.*c.op)("web-1", "us-central1-a").has_value()) << c.args;
    EXPECT_EQ(runner->calls, std::vector<std::string>{c.args});
    runner->FailWith(c.args);
    EXPECT_EQ((p.*c.op)("web-1", "us-central1-a").error().what(), c.error);
    runner->calls.clear();
    // An empty zone, a name starting with '-' or a zone starting with "--" is refused without
    // running gcloud.
    EXPECT_EQ((p.*c.op)("web-1", "").error().what(), "missing zone");
    EXPECT_FALSE((p.*c.op)("--help", "us-central1-a").has_value());
    EXPECT_FALSE((p.*c.op)("web-1", "--zone=x").has_value());
    EXPECT_TRUE(runner->calls.empty()) << c.args;
  }
}

// Builds the image-listing command for one project and family filter, in the form the runner
// records.
std::string ImagesList(const char* project, const char* filter) {
  return fmt::format(
      "compute images list --project {} --no-standard-images --filter {} AND status=READY "
      "--format=value(family)",
      project, filter);
}

TEST_F(GCPTest, ImagesOfTheFiveProjects) {
  // Only three of the five projects are answered; centos-cloud and rocky-linux-cloud fail and add
  // nothing, while the answered projects' families are kept.
  runner->Answer(ImagesList("ubuntu-os-cloud", "family:ubuntu"),
                 "ubuntu-2204-lts\nubuntu-pro-2204-lts\n\nubuntu-2204-lts\nubuntu-2404-lts-amd64\n");
  // Spaces and a carriage return around a family are trimmed.
  runner->Answer(ImagesList("debian-cloud", "family:debian"), "  debian-12 \r\nubuntu-2204-lts\n");
  runner->Answer(ImagesList("windows-cloud", "family:windows"), "windows-2022\n");
  auto images = p.GetImages();
  ASSERT_TRUE(images.has_value());
  // "-pro-" is never listed; a family seen twice in one project once; other projects may repeat it.
  EXPECT_EQ(*images, (std::vector<std::string>{"ubuntu-2204-lts", "ubuntu-2404-lts-amd64", "debian-12",
                                               "ubuntu-2204-lts", "windows-2022"}));
  // All five projects were asked, in a fixed order; rocky-linux-cloud is fourth.
  EXPECT_EQ(runner->calls.size(), 5u);
  EXPECT_EQ(runner->calls[3], ImagesList("rocky-linux-cloud", "family:rocky"));
}

TEST_F(GCPTest, ImagesFallBackToTheBuiltInListAndTheCache) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  GCPProvider g(*db, runner, console, http);
  const std::vector<std::string> builtIn = {
      "ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "ubuntu-2004-lts", "debian-12",   "debian-11",
      "centos-stream-9",       "rocky-linux-9",   "windows-2022",    "windows-2019"};
  // Every project fails, so the built-in list of nine families is returned.
  EXPECT_EQ(g.GetImages().value(), builtIn);
  EXPECT_EQ(g.GetImages().value(), builtIn);
  EXPECT_EQ(runner->calls.size(), 5u);  // the second answer came from the cache
}

TEST_F(GCPTest, Regions) {
  runner->Answer("compute regions list --format=json --quiet", Fixture("regions.json"));
  auto regions = p.GetRegions();
  ASSERT_TRUE(regions.has_value()) << regions.error().what();
  ASSERT_EQ(regions->size(), 3u);
  EXPECT_EQ((*regions)[1].ID, "us-central1");
  EXPECT_EQ((*regions)[1].Name, "us-central1");  // empty description
  EXPECT_EQ((*regions)[2].ID, "us-east1");
  EXPECT_EQ((*regions)[2].Cloud, "gcp");
  // The second call is answered from memory: still one run.
  EXPECT_EQ(p.GetRegions().value().size(), 3u);
  EXPECT_EQ(runner->calls.size(), 1u);

  // A fresh provider with no database has nothing remembered, so it runs the tool and meets the
  // failure.
  GCPProvider g(nullptr, runner, console, http);
  runner->FailWith("compute regions list --format=json --quiet");
  EXPECT_EQ(g.GetRegions().error().what(), "failed to list regions: exit status 1");
  runner->Answer("compute regions list --format=json --quiet", "{}");
  // A JSON object where an array is expected fails to parse.
  EXPECT_EQ(g.GetRegions().error().what(), "failed to parse regions: expected a JSON array, got object");
}

TEST_F(GCPTest, CachedRegionsWithoutPlaceAreGuessedAgain) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  // us-central1 is stored with GeoCity "Nowhere" at latitude and longitude 0, which the provider
  // treats as no place; europe-west1 has a place and comes back as stored.
  const std::string stored =
      R"([{"ID":"us-central1","Cloud":"gcp","Name":"us-central1","GeoCity":"Nowhere","Latitude":0,"Longitude":0},)"
      R"({"ID":"europe-west1","Cloud":"gcp","Name":"europe-west1","GeoCity":"Kept","Latitude":5,"Longitude":0}])";
  ASSERT_TRUE((*db)->SetCache("gcp:regions", stored).has_value());
  GCPProvider g(*db, runner, console, http);
  auto regions = g.GetRegions();
  ASSERT_TRUE(regions.has_value());
  ASSERT_EQ(regions->size(), 2u);
  EXPECT_FALSE((*regions)[0].GeoCity == "Nowhere" && (*regions)[0].Latitude == 0 && (*regions)[0].Longitude == 0);
  EXPECT_EQ((*regions)[1], (models::Region{"europe-west1", "gcp", "europe-west1", "Kept", 5, 0}));
  EXPECT_NE((*db)->GetCache("gcp:regions").value(), stored);  // written back
  // The fix-up uses only the cache: no gcloud run.
  EXPECT_TRUE(runner->calls.empty());
}

const std::string kZonesUC1 = "compute zones list --filter region:(us-central1) --format=value(name) --quiet";
const std::string kTypesUC1 = "compute machine-types list --zones us-central1-a --format=json --quiet";

TEST_F(GCPTest, OffersAskOneZonePerRegionAndNoTokenWhileThePriceFileIsFresh) {
  // A six-day-old price file is fresh, so no token is fetched and no catalogue request is made.
  WritePriceFile(R"({"us-central1":{"e2-core":0.02,"e2-ram":0.003}})", std::chrono::hours(24 * 6));
  // Two zones are listed but only the first, us-central1-a, is asked for machine types.
  runner->Answer(kZonesUC1, "us-central1-a\nus-central1-b\n");
  runner->Answer(kTypesUC1, Fixture("machine_types.json"));
  auto offers = p.ListOffers("US-CENTRAL1");
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  EXPECT_EQ(offers->size(), 9u);
  // An e2-standard-2 has 2 cores and 8 GB: 2 × 0.02 + 8 × 0.003 = 0.064 an hour.
  EXPECT_NEAR((*offers)[3].PricePerHour, 2 * 0.02 + 8 * 0.003, 1e-12);  // e2-standard-2 from the file
  EXPECT_EQ((*offers)[0].Region.ID, "us-central1");
  EXPECT_EQ(p.ListOffers("us-central1").value().size(), 9u);  // memory
  ASSERT_TRUE(p.ListOffersFresh("us-central1").has_value());
  EXPECT_EQ(runner->Count("compute zones list"), 1);
  // ListOffersFresh runs the machine-type list again but reuses the remembered zone: zones once,
  // types twice.
  EXPECT_EQ(runner->Count("compute machine-types list"), 2);
  EXPECT_TRUE(console.runs.empty());
  EXPECT_TRUE(http->requests.empty());
}

// A box listed before its region's offers were cached has no size or cost; once an offer
// fetch caches them, the adapter says so and prices the box from them without a tool run,
// as a listing then would.
TEST_F(GCPTest, BoxesListedBeforeTheirOffersWereCachedArePricedOnceTheyAre) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  GCPProvider g(*db, runner, console, http);
  int told = 0;
  g.OffersCached().Listen([&] { ++told; });
  runner->Answer("compute instances list --format=json", InstancesJSON());
  auto early = g.ListBoxes("");
  ASSERT_TRUE(early.has_value());
  ASSERT_EQ((*early)[0].Name, "web-1");  // e2-medium in us-central1
  EXPECT_EQ((*early)[0].VCPU, 0);
  EXPECT_DOUBLE_EQ((*early)[0].CostPerMonth, 0);
  EXPECT_FALSE(g.PriceFromCachedOffers(*early)) << "nothing cached yet";

  WritePriceFile(R"({"us-central1":{"e2-core":0.02,"e2-ram":0.003}})", std::chrono::hours(1));
  runner->Answer(kZonesUC1, "us-central1-a\n");
  runner->Answer(kTypesUC1, Fixture("machine_types.json"));
  ASSERT_TRUE(g.ListOffers("us-central1").has_value());
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(g.ListOffers("us-central1").has_value());
  EXPECT_EQ(told, 1) << "offers from memory are no news";

  const int runs = static_cast<int>(runner->calls.size());
  // PriceFromCachedOffers returns true when it filled in boxes, and it works in place on the
  // vector it is given.
  EXPECT_TRUE(g.PriceFromCachedOffers(*early));
  EXPECT_EQ(static_cast<int>(runner->calls.size()), runs) << "no tool run";
  auto listed = g.ListBoxes("");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), early->size());
  // The boxes priced in place match a fresh listing field by field.
  for (size_t i = 0; i < early->size(); ++i) {
    const auto &got = (*early)[i], &want = (*listed)[i];
    EXPECT_EQ(got.VCPU, want.VCPU) << want.Name;
    EXPECT_DOUBLE_EQ(got.RAMGb, want.RAMGb) << want.Name;
    EXPECT_DOUBLE_EQ(got.CostPerMonth, want.CostPerMonth) << want.Name;
  }
  EXPECT_GT((*early)[0].CostPerMonth, 0);
  EXPECT_FALSE(g.PriceFromCachedOffers(*early)) << "nothing left to price";
}

TEST_F(GCPTest, OfferFailures) {
  runner->Answer(kZonesUC1, "us-central1-a\n");
  runner->FailWith(kTypesUC1);
  // Failures are not remembered: the machine-type list runs three times across the three tries.
  EXPECT_EQ(p.ListOffers("us-central1").error().what(), "failed to list machine types: exit status 1");
  runner->Answer(kTypesUC1, "oops");
  EXPECT_EQ(p.ListOffers("us-central1").error().what(), "failed to parse machine types: invalid JSON");
  runner->Answer(kTypesUC1, "[]");
  EXPECT_TRUE(p.ListOffers("us-central1").value().empty());
  EXPECT_TRUE(p.ListOffers("us-central1").value().empty());  // an empty list is remembered too
  EXPECT_EQ(runner->Count("compute machine-types list"), 3);
  // An unscripted region fails at the zone list.
  EXPECT_EQ(p.ListOffers("nowhere-1").error().what(), "failed to list zones for nowhere-1: exit status 1");
}

// --- billing catalogue ---

constexpr const char* kPage1 = "pageSize=5000";
// The next-page token is sent percent-encoded, so its '&' and '=' cannot split the query.
constexpr const char* kPage2 = "pageSize=5000&pageToken=page2%26x%3D1";

TEST_F(GCPTest, BillingFetchReadsEveryPageAndSavesTheWholeTable) {
  // The token is trimmed of surrounding space; its '&' stays as it is in the header.
  GiveToken("  ya29.tok&en \n");
  http->Page(kPage1, 200, Fixture("skus_page1.json"));
  http->Page(kPage2, 200, Fixture("skus_page2.json"));
  auto table = p.fetchGCPPrices();
  ASSERT_TRUE(table.has_value()) << table.error().what();
  EXPECT_EQ((*table)["us-central1"].size(), 5u);
  ASSERT_EQ(http->requests.size(), 2u);
  // The first request asks for pages of 5000 SKUs; the second adds the token page 1 returned.
  EXPECT_EQ(http->requests[0].url, std::string(kGCPBillingBaseURL) + "/v1/services/6F81-5844-456A/skus?pageSize=5000");
  EXPECT_EQ(http->requests[1].url.substr(http->requests[1].url.find('?') + 1), kPage2);
  EXPECT_EQ(http->requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer ya29.tok&en"}}));
  // Both the token run and the requests are given 60 s.
  EXPECT_EQ(http->requests[0].timeout, std::chrono::seconds(60));
  ASSERT_EQ(console.runs.size(), 1u);
  EXPECT_EQ(console.runs[0].argv, (std::vector<std::string>{"gcloud", "auth", "print-access-token"}));
  EXPECT_EQ(console.runs[0].timeout, std::chrono::seconds(60));
  EXPECT_FALSE(console.runs[0].stdinData.has_value());
  EXPECT_TRUE(runner->calls.empty());  // not through the logged runner

  std::ifstream in(PriceFile());
  std::stringstream s;
  s << in.rdbuf();
  // The saved file is exactly the table's PriceFileText and holds no part of the token.
  EXPECT_EQ(s.str(), gcp::PriceFileText(*table));
  EXPECT_EQ(s.str().find("ya29"), std::string::npos);
  int files = 0;
  for (const auto& e : fs::directory_iterator(PriceFile().parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary file left

  // Fresh now: read from the file, no token, no request.
  EXPECT_EQ(p.fetchGCPPrices().value(), *table);
  EXPECT_EQ(console.runs.size(), 1u);
  EXPECT_EQ(http->requests.size(), 2u);
}

TEST_F(GCPTest, BillingFailuresSaveNothingAndKeepTheOlderFile) {
  // Each case starts from an 8-day-old file, which is stale, so a fetch is tried and its failure
  // must leave this text in place.
  const std::string old = R"({"us-central1":{"e2-core":0.5,"e2-ram":0.5}})";
  struct Case {
    const char* name;
    long status1;
    std::string body1;
    bool page2;  // page 2 is answered
    std::string error;
  } cases[] = {
      {"forbidden", 403, R"({"error": {"code": 403}})", true, "failed to fetch SKUs: HTTP 403"},
      {"rate limited", 429, "{}", true, "failed to fetch SKUs: HTTP 429"},
      {"server error", 503, "<html>", true, "failed to fetch SKUs: HTTP 503"},
      {"page 2 fails", 200, Fixture("skus_page1.json"), false,
       "failed to fetch SKUs: no such page " + std::string(kPage2)},
      {"not JSON", 200, "<html>", true, "failed to parse SKUs: invalid JSON"},
  };
  for (const auto& c : cases) {
    WritePriceFile(old, std::chrono::hours(24 * 8));
    GiveToken("tok");
    http->pages.clear();
    http->Page(kPage1, c.status1, c.body1);
    if (c.page2) http->Page(kPage2, 200, Fixture("skus_page2.json"));
    auto table = p.fetchGCPPrices();
    ASSERT_FALSE(table.has_value()) << c.name;
    EXPECT_EQ(table.error().what(), c.error) << c.name;
    std::ifstream in(PriceFile());
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), old) << c.name;
  }
  // The offers are then priced by estimate, not from the stale file.
  runner->Answer(kZonesUC1, "us-central1-a\n");
  runner->Answer(kTypesUC1, R"([{"name":"e2-standard-2","guestCpus":2,"memoryMb":8192}])");
  // These old prices would give 2 × 0.5 + 8 × 0.5 = 5 an hour; the figure expected is far below
  // that.
  EXPECT_NEAR(p.ListOffers("us-central1").value()[0].PricePerHour, 0.067006, 1e-12);
}

// The market waits 20 s for a region's offers. A catalogue that takes the request and then
// says nothing must give up before, so the region is priced by estimate as when the
// catalogue answers an error at once. Time runs four times as fast here: every limit of
// the request is divided by 4, and so is the region's time.
TEST_F(GCPTest, SilentCatalogueFallsBackToEstimatesWithinTheRegionsTime) {
  // RedirectedHTTPClient sends requests to the silent server and divides every limit by kSpeedup;
  // 20 s / 4 = 5 s is the bound checked below.
  constexpr int kSpeedup = 4;
  platform::SilentServer silent;
  GCPProvider q{nullptr, runner, console, std::make_shared<platform::RedirectedHTTPClient>(silent.base(), kSpeedup)};
  GiveToken("tok");
  runner->Answer(kZonesUC1, "us-central1-a\n");
  runner->Answer(kTypesUC1, R"([{"name":"e2-standard-2","guestCpus":2,"memoryMb":8192}])");
  const auto start = std::chrono::steady_clock::now();
  auto offers = q.ListOffers("us-central1");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  EXPECT_NEAR(offers->at(0).PricePerHour, 0.067006, 1e-12);  // the estimate
  EXPECT_LT(took, std::chrono::seconds(20) / kSpeedup);
  // No price file is written when the catalogue never answers.
  EXPECT_FALSE(fs::exists(PriceFile()));
}

TEST_F(GCPTest, BillingTokenFailures) {
  WritePriceFile("{}", std::chrono::hours(24 * 8));
  // Without GiveToken the console run has exit code -1, as set in SetUp.
  EXPECT_EQ(p.fetchGCPPrices().error().what(), "failed to get gcloud token: exit status -1");
  GiveToken("tok\r\nX-Evil: 1");
  // A token with a line break and a second word is refused, so it never reaches the Authorization
  // header.
  EXPECT_EQ(p.fetchGCPPrices().error().what(), "failed to get gcloud token: the token is empty or not one word");
  GiveToken("  \n");
  EXPECT_FALSE(p.fetchGCPPrices().has_value());
  // None of the three token failures made a request.
  EXPECT_TRUE(http->requests.empty());
}

TEST_F(GCPTest, PriceFilesThatAreNoTable) {
  WritePriceFile("{\"us-central1\": {\"e2-co", std::chrono::hours(1));  // half-written
  // A fresh file that does not parse is an error, and no fetch is tried instead.
  EXPECT_FALSE(p.fetchGCPPrices().has_value());
  WritePriceFile("[1, 2]", std::chrono::hours(1));
  // Valid JSON that is not an object reads as an empty table.
  EXPECT_EQ(p.fetchGCPPrices().value(), gcp::PriceTable{});
  EXPECT_TRUE(console.runs.empty());
  // A page that repeats its token would never end.
  WritePriceFile("{}", std::chrono::hours(24 * 8));
  GiveToken("tok");
  http->Page(kPage1, 200, R"({"skus": [], "nextPageToken": "again"})");
  http->Page("pageSize=5000&pageToken=again", 200, R"({"skus": [], "nextPageToken": "again"})");
  EXPECT_EQ(p.fetchGCPPrices().error().what(), "failed to parse SKUs: the pages do not end");
}

TEST_F(GCPTest, OneFetchAtATimeAndLateCallersTakeItsResult) {
  GiveToken("tok");
  // Four callers overlap during the 300 ms request; one token run and one request serve all four.
  http->Page(kPage1, 200, Fixture("skus_page2.json"));
  http->delay = std::chrono::milliseconds(300);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { ok += p.fetchGCPPrices().has_value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(http->requests.size(), 1u);
  EXPECT_EQ(console.runs.size(), 1u);
}

}  // namespace
}  // namespace tarnwig::cloud

namespace tarnwig::cloud {
namespace {

// --- the real runner through tests/fakes/gcloud ---

class GCPFakeToolTest : public GCPTest {
 protected:
  void SetUp() override {
    GCPTest::SetUp();
    const char* path = std::getenv("PATH");
    // An unset PATH is saved as the empty string, so TearDown restores it as empty rather than
    // unset.
    oldPath_ = path ? path : "";
    ::setenv("PATH", (std::string(TARNWIG_SOURCE_DIR) + "/tests/fakes:" + oldPath_).c_str(), 1);
    // The fake tool keeps its state and a log of its arguments in this folder, found through the
    // FAKE_GCLOUD_ variables.
    state_ = dir_ / "state";
    fs::create_directories(state_);
    ::setenv("FAKE_GCLOUD_STATE", state_.c_str(), 1);
    ::setenv("FAKE_GCLOUD_LOG", (state_ / "log").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    // Every switch a test may set is cleared, so none leaks into the next test.
    for (const char* v : {"FAKE_GCLOUD_STATE", "FAKE_GCLOUD_LOG", "FAKE_GCLOUD_STDERR_NOISE",
                          "FAKE_GCLOUD_FAIL_COMPUTE_INSTANCES_DELETE", "FAKE_GCLOUD_PARTIAL", "FAKE_GCLOUD_HANG",
                          "FAKE_GCLOUD_PROJECT"})
      ::unsetenv(v);
    GCPTest::TearDown();
  }
  std::vector<std::string> ToolLog() {
    std::ifstream in(state_ / "log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The "[GCP]" lines of the activity log written since the test began.
  std::vector<std::string> ActivityLog() {
    activitylog::Flush();
    std::vector<std::string> lines;
    auto path = activitylog::CurrentLogPath();
    if (!path) return lines;
    std::ifstream in(*path);
    for (std::string l; std::getline(in, l);) {
      // Only the text from "[GCP] " on is kept, which drops each line's leading part.
      auto at = l.find("[GCP] ");
      if (at != std::string::npos) lines.push_back(l.substr(at));
    }
    return lines;
  }
  std::string oldPath_;
  fs::path state_;
};

TEST_F(GCPFakeToolTest, RunnerLogsEachRunAndHandsStdoutOnly) {
  ::setenv("FAKE_GCLOUD_STDERR_NOISE", "1", 1);
  RealGcloudRunner r;
  CommandOutput ok = r.Run({"config", "get-value", "project"});
  ASSERT_TRUE(ok.ok());
  // Only stdout is in output; the warning printed on stderr is in stderrText.
  EXPECT_EQ(ok.output, "p1\n");
  EXPECT_EQ(ok.stderrText, "gcloud: warning: a newer version is available\n");
  ::unsetenv("FAKE_GCLOUD_STDERR_NOISE");
  ::setenv("FAKE_GCLOUD_FAIL_COMPUTE_INSTANCES_DELETE", "1", 1);
  CommandOutput bad = r.Run({"compute", "instances", "delete", "x", "--zone", "z"});
  ASSERT_FALSE(bad.ok());
  // The error carries the tool's stderr after the exit status, while the ERR log line below has
  // only "exit status 1".
  EXPECT_EQ(bad.error->what(), "exit status 1: gcloud: compute instances delete failed (fake)");
  // Exactly 500 bytes are logged whole, 501 as 500 and a mark.
  ::setenv("FAKE_GCLOUD_PROJECT", std::string(499, 'a').c_str(), 1);
  (void)r.Run({"config", "get-value", "project"});
  ::setenv("FAKE_GCLOUD_PROJECT", std::string(500, 'b').c_str(), 1);
  (void)r.Run({"config", "get-value", "project"});
  // The fake prints the project with a newline: 499 'a' plus the newline is 500 bytes and logged
  // whole, 500 'b' plus it is 501 and cut.
  auto log = ActivityLog();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[GCP] CMD: gcloud config get-value project",
                     "[GCP] OUT: p1",
                     "[GCP] STDERR: gcloud: warning: a newer version is available",
                     "[GCP] OK",
                     "[GCP] CMD: gcloud compute instances delete x --zone z",
                     "[GCP] STDERR: gcloud: compute instances delete failed (fake)",
                     "[GCP] ERR: exit status 1",
                     "[GCP] CMD: gcloud config get-value project",
                     "[GCP] OUT: " + std::string(499, 'a'),
                     "[GCP] OK",
                     "[GCP] CMD: gcloud config get-value project",
                     "[GCP] OUT: " + std::string(500, 'b') + "... (truncated)",
                     "[GCP] OK",
                 }));
}

TEST_F(GCPFakeToolTest, HungOrMissingToolFails) {
  ::setenv("FAKE_GCLOUD_HANG", "1", 1);
  // A runner with a 300 ms timeout against a tool that hangs returns a timeout error well within 5
  // s.
  RealGcloudRunner r(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  CommandOutput out = r.Run({"compute", "instances", "list", "--format=json"});
  EXPECT_FALSE(out.ok());
  EXPECT_TRUE(out.error->Is("timeout")) << out.error->what();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
  // With PATH set to a folder that was never made, gcloud cannot be found: the run fails,
  // IsInstalled is false and the sign-in check gives false.
  EXPECT_FALSE(r.Run({"auth", "list"}).ok());
  GCPProvider g(nullptr, std::make_shared<RealGcloudRunner>(), console, http);
  EXPECT_FALSE(g.IsInstalled());
  EXPECT_FALSE(g.IsAuthenticated());
}

TEST_F(GCPFakeToolTest, BoxLifecycleThroughTheTool) {
  // A fresh price file keeps ListOffers from fetching a token or the catalogue.
  WritePriceFile("{}", std::chrono::hours(1));
  ::setenv("FAKE_GCLOUD_STDERR_NOISE", "1", 1);
  GCPProvider g(nullptr, std::make_shared<RealGcloudRunner>(), console, http);
  ASSERT_TRUE(g.IsInstalled());
  ASSERT_TRUE(g.IsAuthenticated());
  EXPECT_EQ(g.GetCurrentProject().value(), "p1");
  auto boxes = g.ListBoxes("");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 3u);
  ASSERT_TRUE(g.PowerOn("db-1", "europe-west1-b").has_value());
  EXPECT_EQ(g.ListBoxes("").value()[1].State, "running");
  // Stopping in the wrong zone fails with the tool's own message appended.
  EXPECT_EQ(
      g.PowerOff("db-1", "europe-west1-c").error().what(),
      "failed to stop instance: exit status 1: ERROR: (gcloud.compute.instances.stop) Could not fetch resource: - "
      "The resource 'projects/p1/zones/europe-west1-c/instances/db-1' was not found");
  g.SetSSHKey("ssh-ed25519 AAAAC3 Ann, laptop");
  ASSERT_TRUE(g.CreateBox("new-1", "", "europe-west1", "e2-medium", "debian-12", "", {8080}).has_value());
  auto after = g.ListBoxes("");
  ASSERT_EQ(after.value().size(), 4u);
  // The new box is listed fourth, in europe-west1-b, the first zone of its region.
  EXPECT_EQ(after.value()[3].ResourceGroup, "europe-west1-b");
  EXPECT_EQ(after.value()[3].OSName, "debian-12");
  ::setenv("FAKE_GCLOUD_PARTIAL", "1", 1);
  EXPECT_EQ(g.ListBoxes("").error().what(), "failed to list instances: Backend is down");
  ::unsetenv("FAKE_GCLOUD_PARTIAL");
  ASSERT_TRUE(g.DeleteBox("web-1", "us-central1-a").has_value());
  EXPECT_EQ(g.ListBoxes("").value().size(), 3u);
  auto offers = g.ListOffers("us-central1");
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  EXPECT_EQ(offers->size(), 9u);
  EXPECT_EQ(g.GetImages().value(),
            (std::vector<std::string>{"ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "ubuntu-2204-lts-arm64", "debian-12",
                                      "debian-11", "rocky-linux-9", "windows-2022"}));

  // GetCurrentProject reads p1 but sets no project for later commands, so no logged run carries
  // --project. In the create the zone list runs before the image check, and centos-cloud is asked
  // although no centos family appears in the images.
  EXPECT_EQ(ToolLog(),
            (std::vector<std::string>{
                "auth list --filter=status:ACTIVE --format=value(account)",
                "config get-value project",
                "compute instances list --format=json",
                "compute instances start db-1 --zone europe-west1-b",
                "compute instances list --format=json",
                "compute instances stop db-1 --zone europe-west1-c",
                "compute zones list --filter region:(europe-west1) --format=value(name) --quiet",
                "compute images describe-from-family debian-12 --project debian-cloud --format=value(name)",
                "compute instances create new-1 --zone europe-west1-b --machine-type e2-medium --image-family "
                "debian-12 --image-project debian-cloud --tags tarnwig-new-1 --metadata ^;^ssh-keys=ann:ssh-ed25519 "
                "AAAAC3 Ann, laptop --format=json",
                "compute firewall-rules create tarnwig-new-1-port-8080 --direction INGRESS --action ALLOW --rules "
                "tcp:8080 --source-ranges 0.0.0.0/0 --target-tags tarnwig-new-1 --description TARNWIG: Allow port "
                "8080 for new-1",
                "compute instances list --format=json",
                "compute instances list --format=json",
                "compute instances delete web-1 --zone us-central1-a --quiet",
                "compute instances list --format=json",
                "compute zones list --filter region:(us-central1) --format=value(name) --quiet",
                "compute machine-types list --zones us-central1-a --format=json --quiet",
                "compute images list --project ubuntu-os-cloud --no-standard-images --filter family:ubuntu AND "
                "status=READY --format=value(family)",
                "compute images list --project debian-cloud --no-standard-images --filter family:debian AND "
                "status=READY --format=value(family)",
                "compute images list --project centos-cloud --no-standard-images --filter family:centos AND "
                "status=READY --format=value(family)",
                "compute images list --project rocky-linux-cloud --no-standard-images --filter family:rocky AND "
                "status=READY --format=value(family)",
                "compute images list --project windows-cloud --no-standard-images --filter family:windows AND "
                "status=READY --format=value(family)",
            }));
}

}  // namespace
}  // namespace tarnwig::cloud
