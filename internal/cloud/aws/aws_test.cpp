#include "internal/cloud/aws/aws.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/aws/aws_internal.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/strings.hpp"
#include "internal/ssh/keys.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

std::string Fixture(const std::string& name) { return testkit::Fixture("aws", name); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The kit's runner failing unanswered calls as the tool does, with the calls of one verb.
class ScriptedRunner : public testkit::ScriptedRunner<CommandRunner> {
 public:
  ScriptedRunner() { unansweredError = "exit status 255"; }
  // The argument lists whose second word is verb (`ec2 describe-images ...`).
  std::vector<Args> CallsOf(const std::string& verb) const {
    std::vector<Args> out;
    for (const auto& c : argv) {
      if (c.size() > 1 && c[1] == verb) out.push_back(c);
    }
    return out;
  }
};

// The console of the sign-in dialogue: version 1 of the tool, us-east-1 configured.
class FakeConsole : public testkit::ScriptedConsole {
 public:
  FakeConsole() {
    runResult.exitCode = 0;
    runAnswers["aws --version"] = {.out = "aws-cli/1.45.11 Python/3.11.2 Linux/6.1.0 botocore/1.43.11\n",
                                   .exitCode = 0};
    runAnswers["aws configure get region"] = {.out = "us-east-1\n", .exitCode = 0};
  }
};

// A temporary configuration folder (APPDATA) and log for one test.
class AWSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    activitylog::Flush();
    root_ = fs::temp_directory_path() / ("tarnwig-aws-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("APPDATA", root_.c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("AWS_DEFAULT_REGION");
    // Background price fetches run inline, so every test sees its calls in order.
    p.SetTaskStarterForTest([](std::function<void()> f) { f(); });
  }
  void TearDown() override {
    activitylog::Flush();
    fs::remove_all(root_);
  }
  std::string Log() {
    activitylog::Flush();
    return ReadFile(activitylog::GetLogPath());
  }
  fs::path ConfigDir() { return root_ / "murvane" / "tarnwig"; }

  fs::path root_;
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  FakeConsole console;
  AWSProvider p{nullptr, runner, console};
};

// --- runner ---

class AWSRunnerTest : public AWSTest {
 protected:
  void SetUp() override {
    AWSTest::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The fake prints its environment's two settings, noise on stderr and what it is asked.
    std::ofstream(bin_ / "aws")
        << "#!/bin/sh\n"
           "echo 'warning: noise' >&2\n"
           "case \"$2\" in\n"
           "  create-key-pair) printf 'SECRET-KEY-MATERIAL\\n' ;;\n"
           "  big) head -c \"$3\" /dev/zero | tr '\\0' x ;;\n"
           "  fail) echo 'An error occurred (Boom) when calling the X operation: no' >&2; exit 255 ;;\n"
           "  *) printf 'pager=[%s] prompt=[%s]\\n' \"$AWS_PAGER\" \"$AWS_CLI_AUTO_PROMPT\" ;;\n"
           "esac\n";
    fs::permissions(bin_ / "aws", fs::perms::owner_all);
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("AWS_PAGER", "less", 1);
    ::setenv("AWS_CLI_AUTO_PROMPT", "on", 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("AWS_PAGER");
    ::unsetenv("AWS_CLI_AUTO_PROMPT");
    AWSTest::TearDown();
  }
  fs::path bin_;
  std::string oldPath_;
};

TEST_F(AWSRunnerTest, AnswersFromStdoutWithTheSettingsOverriddenAndBothStreamsLogged) {
  RealAWSRunner real;
  CommandOutput r = real.Run({"sts", "get-caller-identity", "--output", "json"});
  ASSERT_TRUE(r.ok()) << r.error->what();
  EXPECT_EQ(r.output, "pager=[] prompt=[off]\n");  // no stderr noise in the answer
  std::string log = Log();
  EXPECT_NE(log.find("[AWS] CMD: aws sts get-caller-identity --output json"), std::string::npos) << log;
  EXPECT_NE(log.find("warning: noise"), std::string::npos) << log;
  EXPECT_NE(log.find("[AWS] OK"), std::string::npos) << log;
  EXPECT_TRUE(real.Run({"ec2", "describe-regions"}).ok());
  EXPECT_EQ(newAWSCommand({"x"}).argv, (Args{"aws", "x"}));
}

TEST_F(AWSRunnerTest, KeyMaterialNeverReachesTheLog) {
  RealAWSRunner real;
  CommandOutput r = real.Run({"ec2", "create-key-pair", "--key-name", "tarnwig-key"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.output, "SECRET-KEY-MATERIAL\n");
  std::string log = Log();
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(log.find("OUT:"), std::string::npos) << log;
  EXPECT_NE(log.find("[AWS] OK"), std::string::npos);
}

TEST_F(AWSRunnerTest, LongOutputIsCutInTheLogAndFailuresLoggedWhole) {
  RealAWSRunner real;
  CommandOutput big = real.Run({"ec2", "big", "600"});
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.output.size(), 600u);
  CommandOutput bad = real.Run({"ec2", "fail"});
  ASSERT_FALSE(bad.ok());
  // The process error with the tool's own words.
  EXPECT_EQ(bad.error->what(), "exit status 255: An error occurred (Boom) when calling the X operation: no");
  std::string log = Log();
  EXPECT_NE(log.find("... (truncated)"), std::string::npos);
  EXPECT_EQ(log.find(std::string(501, 'x')), std::string::npos);
  EXPECT_NE(log.find("ERR: exit status 255"), std::string::npos) << log;
  EXPECT_NE(log.find("An error occurred (Boom) when calling the X operation: no"), std::string::npos) << log;
}

// --- sign-in and region ---

TEST_F(AWSTest, SignInAnswerIsRememberedSixtySeconds) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return now; });
  runner->Answer("sts get-caller-identity --output json", "{}");
  EXPECT_TRUE(p.IsAuthenticated());
  now += std::chrono::seconds(59);
  EXPECT_TRUE(p.IsAuthenticated());
  EXPECT_EQ(runner->argv.size(), 1u);
  now += std::chrono::seconds(1);
  runner->FailWith("sts get-caller-identity --output json", "exit status 255");
  EXPECT_FALSE(p.IsAuthenticated());
  EXPECT_EQ(runner->argv.size(), 2u);
}

// The console and the log-in wait for these: a hung tool gives up after the short limit
// and counts as not signed in, with a line saying so.
TEST_F(AWSTest, SignInCheckAndRegionHaveTheShortLimit) {
  runner->handler = [](const Args& a) -> std::optional<CommandOutput> {
    if (a.size() > 1 && a[1] == "get-caller-identity") return CommandOutput{"", Error("timed out", "timeout")};
    return std::nullopt;
  };
  runner->Answer("configure get region", "eu-west-3\n");
  EXPECT_FALSE(p.IsAuthenticated());
  ASSERT_TRUE(p.GetCurrentRegion().has_value());
  EXPECT_EQ(runner->limits, (std::map<std::string, std::chrono::milliseconds>{
                                {"sts get-caller-identity --output json", kShortCallLimit},
                                {"configure get region", kShortCallLimit}}));
  EXPECT_NE(Log().find("[AWS] Sign-in check: no answer within 20 s, counted as not signed in"), std::string::npos)
      << Log();
}

TEST_F(AWSTest, CurrentRegionFallsBackToTheEnvironmentThenUsEast1) {
  runner->Answer("configure get region", " eu-west-3\n");
  EXPECT_EQ(p.GetCurrentRegion().value(), "eu-west-3");
  runner->FailWith("configure get region", "exit status 1");
  EXPECT_EQ(p.GetCurrentRegion().value(), "us-east-1");
  ::setenv("AWS_DEFAULT_REGION", "ap-south-2", 1);
  EXPECT_EQ(p.GetCurrentRegion().value(), "ap-south-2");
  ::unsetenv("AWS_DEFAULT_REGION");
}

TEST_F(AWSTest, VersionOneGoesStraightToTheManualMenu) {
  struct Case {
    const char* answer;
    Args run;
  } cases[] = {{"1", {"aws", "configure", "sso"}},
               {"2", {"aws", "configure"}},
               {"", {"aws", "configure"}},
               {"yes", {"aws", "configure"}}};
  for (const auto& c : cases) {
    FakeConsole con;
    con.lines = {c.answer};
    AWSProvider a(nullptr, runner, con);
    ASSERT_TRUE(a.Authenticate().has_value()) << c.answer;
    EXPECT_EQ(con.interactive, std::vector<Args>{c.run}) << c.answer;
    // Nothing but the version was asked before the menu: no region prompt, no login.
    std::vector<Args> ran;
    for (const auto& o : con.runs) ran.push_back(o.argv);
    EXPECT_EQ(ran, (std::vector<Args>{{"aws", "--version"}})) << c.answer;
    EXPECT_NE(con.printed.find("Choose [1/2]: "), std::string::npos);
    EXPECT_EQ(con.printed.find("Starting AWS login"), std::string::npos);
  }
}

// --- boxes ---

// us-east-1 holds the fixture's instances, eu-central-1 none.
void AnswerListing(ScriptedRunner& r) {
  r.Answer("ec2 describe-regions --query Regions[*].RegionName --output json", Fixture("regions.json"));
  r.Answer(std::string("ec2 describe-instances --region us-east-1 --query ") + aws::kInstancesQuery + " --output json",
           Fixture("instances.json"));
  r.Answer(
      std::string("ec2 describe-instances --region eu-central-1 --query ") + aws::kInstancesQuery + " --output json",
      "[]");
  r.Answer(std::string("ec2 describe-instance-types --region us-east-1 --output json --query ") + aws::kTypeSpecsQuery +
               " --instance-types t3.micro m5.large t3.nano c5.large",
           Fixture("type_specs.json"));
  r.Answer(std::string("ec2 describe-images --region us-east-1 --image-ids ami-0a1b2c3d4e5f00002 ami-0a1b2c3d4e5f00001 "
                       "ami-0a1b2c3d4e5f00009 ami-0a1b2c3d4e5f00005 --output json --query ") +
               aws::kImageNamesQuery,
           Fixture("image_names.json"));
  r.Answer(
      "ec2 describe-images --image-ids ami-0a1b2c3d4e5f00002 --region us-east-1 --query Images[0].Name --output text",
      "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-amd64-server-20240920\n");
}

TEST_F(AWSTest, ListBoxesReadsEveryRegion) {
  AnswerListing(*runner);
  auto boxes = p.ListBoxes("");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 3u);  // the terminated one is left out
  const auto& web = (*boxes)[0];
  EXPECT_EQ(web.ID, "i-0abc1234def567890");
  EXPECT_EQ(web.SSHUser, "ubuntu");  // tagged: from its image's name
  EXPECT_EQ(web.OSName, "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-amd64-server-20240920");
  EXPECT_EQ(web.VCPU, 2);
  EXPECT_DOUBLE_EQ(web.CostPerMonth, 0.0104 * 730);  // estimate until the fetch lands
  const auto& db = (*boxes)[1];
  EXPECT_EQ(db.Name, "i-0def5678abc123456");
  EXPECT_EQ(db.SSHUser, "");  // untagged, no catalogue
  EXPECT_EQ((*boxes)[2].State, "stopped");
  EXPECT_EQ((*boxes)[2].OSFamily, "windows");
  // One size call and one image-name call for the region; one login-user look-up.
  EXPECT_EQ(runner->CallsOf("describe-instance-types").size(), 1u);
  EXPECT_EQ(runner->CallsOf("describe-images").size(), 2u);
  // Known image names are not asked again: only the one without a name is.
  runner->Clear();
  ASSERT_TRUE(p.ListBoxes("").has_value());
  auto again = runner->CallsOf("describe-images");
  ASSERT_EQ(again.size(), 2u);
  // The look-ups run at once, in either order.
  const Args unnamed{"ec2",         "describe-images",       "--region", "us-east-1",
                     "--image-ids", "ami-0a1b2c3d4e5f00009", "--output", "json",
                     "--query",     aws::kImageNamesQuery};
  EXPECT_TRUE(again[0] == unnamed || again[1] == unnamed) << ::testing::PrintToString(again);
}

// A region's size, image-name and login-user look-ups are three tool runs that do not wait
// for one another: each waits here until all three have started (or gives up after 5 s).
TEST_F(AWSTest, ListBoxesRunsARegionsLookUpsAtOnce) {
  AnswerListing(*runner);
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  runner->handler = [&](const Args& a) -> std::optional<CommandOutput> {
    if (a[1] != "describe-instance-types" && a[1] != "describe-images") return std::nullopt;
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return started >= 3; });
    return std::nullopt;
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto boxes = p.ListBoxes("");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  EXPECT_EQ((*boxes)[0].SSHUser, "ubuntu");
  EXPECT_EQ((*boxes)[0].VCPU, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the look-ups ran one after another";
}

TEST_F(AWSTest, ListBoxesFailsOnlyWhenEveryRegionFailed) {
  // A partial failure keeps the other regions' boxes.
  AnswerListing(*runner);
  runner->FailWith(
      std::string("ec2 describe-instances --region eu-central-1 --query ") + aws::kInstancesQuery + " --output json",
      "exit status 255");
  auto some = p.ListBoxes("");
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->size(), 3u);

  auto fresh = std::make_shared<ScriptedRunner>();
  fresh->Answer("ec2 describe-regions --query Regions[*].RegionName --output json", Fixture("regions.json"));
  AWSProvider q(nullptr, fresh);
  auto none = q.ListBoxes("");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().what(), "failed to list instances: exit status 255");
}

TEST_F(AWSTest, ListBoxesUsesTheBuiltInRegionsWhenTheListFails) {
  for (bool unreadable : {false, true}) {
    auto r = std::make_shared<ScriptedRunner>();
    if (unreadable) r->Answer("ec2 describe-regions --query Regions[*].RegionName --output json", "{\"Regions\": 1}");
    std::set<std::string> asked;
    r->handler = [&](const Args& a) -> std::optional<CommandOutput> {
      if (a[1] == "describe-instances") return CommandOutput{"[]", std::nullopt};
      return std::nullopt;
    };
    AWSProvider q(nullptr, r);
    auto boxes = q.ListBoxes("");
    ASSERT_TRUE(boxes.has_value());
    for (const auto& c : r->CallsOf("describe-instances")) asked.insert(c[3]);
    EXPECT_EQ(asked,
              (std::set<std::string>{"us-east-1", "us-west-2", "eu-west-1", "ap-southeast-1", "ap-northeast-1"}));
  }
}

// A region that fails while another answers stands on the boxes it last listed: only an
// answer replaces a region's boxes, and a box this adapter deleted never comes back.
TEST_F(AWSTest, AFailedRegionKeepsTheBoxesItLastListed) {
  const std::string kBoth = R"(["us-east-1", "eu-central-1"])";
  struct Round {
    std::map<std::string, std::vector<std::string>> ids;  // instance ids by region; others have none
    std::set<std::string> failing;                        // regions whose listing fails
    std::optional<std::string> regions;                   // the region list; nullopt: it fails
    std::string deleteFirst;                              // deleted before the listing
    std::string deleteDuring;                             // deleted while us-east-1 is being listed
    std::vector<std::string> want;                        // sorted ids
    std::string error;
  };
  const std::string east = "us-east-1", central = "eu-central-1";
  struct Case {
    std::string name;
    std::vector<Round> rounds;
  } cases[] = {
      {"failing once keeps the rows until the region answers",
       {{.ids = {{east, {"i-0a", "i-0b"}}, {central, {"i-0c"}}}, .regions = kBoth, .want = {"i-0a", "i-0b", "i-0c"}},
        {.ids = {{central, {"i-0c"}}}, .failing = {east}, .regions = kBoth, .want = {"i-0a", "i-0b", "i-0c"}},
        {.ids = {{east, {"i-0a"}}, {central, {"i-0c"}}}, .regions = kBoth, .want = {"i-0a", "i-0c"}},
        {.ids = {{central, {"i-0c"}}}, .failing = {east}, .regions = kBoth, .want = {"i-0a", "i-0c"}}}},
      {"a region answering none keeps none",
       {{.ids = {{east, {"i-0a"}}, {central, {"i-0c"}}}, .regions = kBoth, .want = {"i-0a", "i-0c"}},
        {.ids = {{central, {"i-0c"}}}, .regions = kBoth, .want = {"i-0c"}},
        {.ids = {{central, {"i-0c"}}}, .failing = {east}, .regions = kBoth, .want = {"i-0c"}}}},
      {"a deleted box does not come back",
       {{.ids = {{east, {"i-0a", "i-0b"}}, {central, {"i-0c"}}}, .regions = kBoth, .want = {"i-0a", "i-0b", "i-0c"}},
        {.ids = {{central, {"i-0c"}}},
         .failing = {east},
         .regions = kBoth,
         .deleteFirst = "i-0a",
         .want = {"i-0b", "i-0c"}}}},
      {"a box deleted while its region is listed does not come back",
       {{.ids = {{east, {"i-0a", "i-0b"}}, {central, {"i-0c"}}},
         .regions = kBoth,
         .deleteDuring = "i-0a",
         .want = {"i-0a", "i-0b", "i-0c"}},  // the tool still listed it
        {.ids = {{central, {"i-0c"}}}, .failing = {east}, .regions = kBoth, .want = {"i-0b", "i-0c"}}}},
      {"every region failing is the listing's failure and changes nothing",
       {{.ids = {{east, {"i-0a"}}, {central, {"i-0c"}}}, .regions = kBoth, .want = {"i-0a", "i-0c"}},
        {.failing = {east, central}, .regions = kBoth, .error = "failed to list instances: exit status 255"},
        {.ids = {{east, {"i-0a"}}}, .failing = {central}, .regions = kBoth, .want = {"i-0a", "i-0c"}}}},
      {"a region the built-in list leaves out keeps its rows; one the tool's list lacks is gone",
       {{.ids = {{east, {"i-0a"}}, {central, {"i-0c"}}}, .regions = kBoth, .want = {"i-0a", "i-0c"}},
        {.ids = {{east, {"i-0a"}}}, .want = {"i-0a", "i-0c"}},
        {.ids = {{east, {"i-0a"}}}, .regions = R"(["us-east-1"])", .want = {"i-0a"}},
        {.ids = {{east, {"i-0a"}}}, .want = {"i-0a"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = std::make_shared<ScriptedRunner>();
    AWSProvider q(nullptr, r);
    q.SetTaskStarterForTest([](std::function<void()> f) { f(); });
    const Round* round = nullptr;
    std::map<std::string, models::Box> seen;
    std::map<std::string, size_t> readIn;  // the round whose listing last read each box
    std::vector<RunMark> marks;            // taken before each round's listing
    r->handler = [&](const Args& a) -> std::optional<CommandOutput> {
      if (a[1] == "describe-regions") {
        if (!round->regions) return CommandOutput{"", Error("exit status 255")};
        return CommandOutput{*round->regions, std::nullopt};
      }
      if (a[1] == "describe-instances") {
        if (round->failing.contains(a[3])) return CommandOutput{"", Error("exit status 255")};
        std::string rows;
        if (auto it = round->ids.find(a[3]); it != round->ids.end()) {
          for (const auto& id : it->second) {
            rows += (rows.empty() ? "" : ",") + nlohmann::json{{"InstanceId", id},
                                                               {"Name", "box-" + id},
                                                               {"State", "running"},
                                                               {"InstanceType", "t3.micro"},
                                                               {"AvailabilityZone", a[3] + "a"}}
                                                    .dump();
          }
        }
        return CommandOutput{"[[" + rows + "]]", std::nullopt};
      }
      if (a[1] == "describe-instance-types" && a[3] == "us-east-1" && !round->deleteDuring.empty()) {
        EXPECT_TRUE(q.DeleteBoxByID(round->deleteDuring, "us-east-1a").has_value());
      }
      if (a[1] == "terminate-instances") return CommandOutput{"{}", std::nullopt};
      return std::nullopt;
    };
    for (size_t i = 0; i < c.rounds.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(i + 1));
      round = &c.rounds[i];
      if (!round->deleteFirst.empty()) {
        ASSERT_TRUE(q.DeleteBoxByID(round->deleteFirst, "us-east-1a").has_value());
      }
      marks.push_back(BeginRunMark());
      auto boxes = q.ListBoxes("");
      if (!round->error.empty()) {
        ASSERT_FALSE(boxes.has_value());
        EXPECT_EQ(boxes.error().what(), round->error);
        continue;
      }
      ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
      std::vector<std::string> got;
      for (const auto& b : *boxes) {
        got.push_back(b.ID);
        const bool answered = std::any_of(round->ids.begin(), round->ids.end(), [&](const auto& region) {
          return !round->failing.contains(region.first) &&
                 std::find(region.second.begin(), region.second.end(), b.ID) != region.second.end();
        });
        if (answered) {
          EXPECT_EQ(b.ListedAt, 0u) << b.ID;
          readIn[b.ID] = i;
          seen.insert_or_assign(b.ID, b);
          continue;
        }
        // A box standing in is the one last listed, whole, marked by the listing that read it.
        ASSERT_TRUE(seen.contains(b.ID)) << b.ID;
        const size_t read = readIn.at(b.ID);
        EXPECT_GT(b.ListedAt, marks[read]) << b.ID;
        EXPECT_LT(b.ListedAt, marks[read + 1]) << b.ID;
        models::Box unmarked = b;
        unmarked.ListedAt = 0;
        EXPECT_TRUE(unmarked == seen.at(b.ID)) << b.ID;
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, round->want);
    }
  }
}

TEST_F(AWSTest, SizesAreAskedInBatchesOfFifty) {
  std::vector<std::string> types;
  for (int i = 0; i < 120; ++i) types.push_back("m5." + std::to_string(i) + "xlarge");
  p.fetchInstanceTypeSpecs("us-east-1", types);
  auto calls = runner->CallsOf("describe-instance-types");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].size(), 9u + 50);
  EXPECT_EQ(calls[1].size(), 9u + 50);
  EXPECT_EQ(calls[2].size(), 9u + 20);
  EXPECT_EQ(calls[2].back(), "m5.119xlarge");
}

TEST_F(AWSTest, DeleteAndPowerRunInTheZonesRegion) {
  struct Case {
    std::function<Status()> op;
    Args want;  // empty: refused before any command
    std::string error;
  } cases[] = {
      {[&] { return p.DeleteBoxByID("i-0abc", "us-east-1a"); },
       {"ec2", "terminate-instances", "--instance-ids", "i-0abc", "--region", "us-east-1"},
       ""},
      {[&] { return p.PowerOnByID("i-0abc", "us-west-2-lax-1a"); },
       {"ec2", "start-instances", "--instance-ids", "i-0abc", "--region", "us-west-2"},
       ""},
      {[&] { return p.PowerOffByID("i-0abc", "eu-central-1b"); },
       {"ec2", "stop-instances", "--instance-ids", "i-0abc", "--region", "eu-central-1"},
       ""},
      {[&] { return p.DeleteBoxByID("provisioning-web-1", "us-east-1a"); },
       {},
       "invalid instance id 'provisioning-web-1'"},
      {[&] { return p.DeleteBoxByID("i-0abc", ""); }, {}, "cannot tell the region of zone ''"},
      {[&] { return p.PowerOffByID("i-0abc", "--region x"); }, {}, "cannot tell the region of zone '--region x'"},
  };
  for (const auto& c : cases) {
    runner->Clear();
    runner->handler = [](const Args&) { return std::optional(CommandOutput{"{}", std::nullopt}); };
    Status st = c.op();
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().what();
      EXPECT_EQ(runner->argv, std::vector<Args>{c.want});
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().what(), c.error);
      EXPECT_TRUE(runner->argv.empty());
    }
  }
  runner->handler = nullptr;
  Status st = p.DeleteBoxByID("i-0abc", "us-east-1a");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().what(), "exit status 255");
}

// --- regions and images ---

TEST_F(AWSTest, RegionsFallBackWithoutRemembering) {
  auto regions = p.GetRegions();
  ASSERT_TRUE(regions.has_value());
  ASSERT_EQ(regions->size(), 4u);
  EXPECT_EQ((*regions)[1], (models::Region{"us-west-2", "aws", "US West (Oregon)", "", 0, 0}));
  ASSERT_TRUE(p.GetRegions().has_value());
  EXPECT_EQ(runner->argv.size(), 2u);  // asked again

  const std::string line =
      "ec2 describe-regions --query Regions[*].{RegionName:RegionName,Endpoint:Endpoint} --output json";
  runner->Answer(line, "[{\"Endpoint\": \"x\"}]");
  auto bad = p.GetRegions();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().what(), "failed to parse regions: a region row has no RegionName");
  runner->Answer(line, Fixture("region_rows.json"));
  auto good = p.GetRegions();
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].ID, "us-east-1");
  EXPECT_EQ((*good)[0].Name, "us-east-1");
  runner->Clear();
  EXPECT_EQ(p.GetRegions()->size(), 2u);
  EXPECT_TRUE(runner->argv.empty());
}

TEST_F(AWSTest, StoredRegionsAreServedWithTheirPlaces) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  std::shared_ptr<db::DB> shared = std::move(*db);
  runner->Answer("ec2 describe-regions --query Regions[*].{RegionName:RegionName,Endpoint:Endpoint} --output json",
                 Fixture("region_rows.json"));
  AWSProvider q(shared, runner);
  ASSERT_EQ(q.GetRegions()->size(), 2u);
  auto stored = shared->GetCache("aws:regions");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->starts_with("[{\"ID\":\"us-east-1\",\"Cloud\":\"aws\""));
  ASSERT_TRUE(
      shared
          ->SetCache(
              "aws:regions",
              R"([{"ID":"eu-west-1","Cloud":"aws","Name":"eu-west-1","GeoCity":"Dublin","Latitude":53.3,"Longitude":-6.3}])")
          .has_value());
  auto r2 = std::make_shared<ScriptedRunner>();
  AWSProvider again(shared, r2);
  auto regions = again.GetRegions();
  ASSERT_TRUE(regions.has_value());
  EXPECT_EQ(*regions, (std::vector<models::Region>{{"eu-west-1", "aws", "eu-west-1", "Dublin", 53.3, -6.3}}));
  EXPECT_TRUE(r2->argv.empty());
}

Args LookupArgs(const std::string& region, const AWSImageInfo& row) {
  return {"ec2",
          "describe-images",
          "--owners",
          row.owner,
          "--filters",
          std::string("Name=name,Values=") + row.pattern,
          "Name=state,Values=available",
          "--query",
          "sort_by(Images, &CreationDate)[-1].ImageId",
          "--region",
          region,
          "--output",
          "text"};
}

// Every catalogue row finds an id except those named in `missing`.
void AnswerImages(ScriptedRunner& r, const std::string& region, std::set<std::string> missing = {}) {
  for (size_t i = 0; i < kAWSImageCatalog.size(); ++i) {
    const auto& row = kAWSImageCatalog[i];
    r.Answer(platform::JoinArgs(LookupArgs(region, row)),
             missing.contains(row.name) ? "None\n" : fmt::format("ami-0{:016x}\n", i + 1));
  }
}

TEST_F(AWSTest, ImagesKeepTableOrderAndDropRowsWithoutAnImage) {
  AnswerImages(*runner, "us-east-1", {"Amazon Linux 2", "Fedora"});
  auto names = p.GetImages("us-east-1");
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 14u);
  EXPECT_EQ(names->front(), "Amazon Linux 2023");
  EXPECT_EQ((*names)[1], "Ubuntu 24.04 LTS");
  EXPECT_EQ(names->back(), "AlmaLinux 9");
  EXPECT_EQ(runner->argv.size(), 16u);
  runner->Clear();
  EXPECT_EQ(p.GetImages("us-east-1").value(), *names);  // remembered
  EXPECT_TRUE(runner->argv.empty());
  EXPECT_EQ(p.findEquivalentImage("Ubuntu 24.04 LTS (ARM)", "x86_64"), "Ubuntu 24.04 LTS");
  EXPECT_EQ(p.findEquivalentImage("Ubuntu 24.04 LTS", "arm64"), "Ubuntu 24.04 LTS (ARM)");
  EXPECT_EQ(p.findEquivalentImage("Debian 11", "arm64"), "");
}

TEST_F(AWSTest, ImageFallBackIsNeitherRememberedNorCached) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value()) << db.error().what();
  std::shared_ptr<db::DB> shared = std::move(*db);
  AWSProvider q(shared, runner);
  auto names = q.GetImages("eu-west-1");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"Amazon Linux 2023", "Ubuntu 24.04 LTS", "Debian 12"}));
  EXPECT_FALSE(shared->GetCache("aws:images:v3:eu-west-1").has_value());
  // The look-ups answer now: the next call asks again and keeps the result.
  AnswerImages(*runner, "eu-west-1");
  runner->Clear();
  EXPECT_EQ(q.GetImages("eu-west-1")->size(), 16u);
  EXPECT_EQ(runner->argv.size(), 16u);
  auto stored = shared->GetCache("aws:images:v3:eu-west-1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->starts_with("{\"names\":[\"Amazon Linux 2023\""));
  EXPECT_LT(stored->find("\"mappings\""), stored->find("\"arch\""));
  // A new run reads the answer cache before running anything.
  auto r2 = std::make_shared<ScriptedRunner>();
  AWSProvider again(shared, r2);
  EXPECT_EQ(again.GetImages("eu-west-1")->size(), 16u);
  EXPECT_TRUE(r2->argv.empty());
}

TEST_F(AWSTest, ImageLookupsRunFourAtOnce) {
  std::atomic<int> running{0}, peak{0};
  runner->handler = [&](const Args&) -> std::optional<CommandOutput> {
    int now = ++running;
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
    return CommandOutput{"ami-0abc\n", std::nullopt};
  };
  ASSERT_EQ(p.GetImages("us-east-1")->size(), 16u);
  EXPECT_EQ(peak.load(), AWSProvider::kImageLookups);
}

TEST_F(AWSTest, ValidateImage) {
  AnswerImages(*runner, "us-east-1");
  ASSERT_TRUE(p.GetImages("us-east-1").has_value());
  const std::string ubuntu = "ami-0" + fmt::format("{:016x}", 3);
  runner->Answer("ec2 describe-images --image-ids " + ubuntu + " --region us-east-1 --output json",
                 Fixture("image.json"));
  EXPECT_TRUE(p.ValidateImage("Ubuntu 24.04 LTS", "us-east-1").has_value());
  runner->Answer("ec2 describe-images --image-ids " + ubuntu + " --region us-east-1 --output json",
                 "{\"Images\": [{\"State\": \"pending\"}]}");
  EXPECT_EQ(p.ValidateImage("Ubuntu 24.04 LTS", "us-east-1").error().what(),
            "AMI '" + ubuntu + "' is not available (state: pending)");
  EXPECT_EQ(p.ValidateImage("ami-0fff", "us-east-1").error().what(), "AMI 'ami-0fff' not found in region 'us-east-1'");
  runner->Answer("ec2 describe-images --image-ids " + ubuntu + " --region us-east-1 --output json", "{\"Images\": []}");
  EXPECT_EQ(p.ValidateImage(ubuntu, "us-east-1").error().what(),
            "AMI '" + ubuntu + "' not found in region '" + "us-east-1'");
}

// --- creation ---

constexpr const char* kMine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIIWkmjvrdnq8AFNACKBUdEUUjPrt2jPbc+SMRs89mWtF me@here";
constexpr const char* kOther = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINewNewNewNewNewNewNewNewNewNewNewNewNew other";

std::string KeyPairs(const std::string& name, const std::string& key) {
  return nlohmann::json{{"KeyPairs", {{{"KeyName", name}, {"PublicKey", key}}}}}.dump();
}

class AWSCreateTest : public AWSTest {
 protected:
  void SetUp() override {
    AWSTest::SetUp();
    AnswerImages(*runner, "us-east-1");
    ubuntu_ = "ami-0" + fmt::format("{:016x}", 3);
    ubuntuARM_ = "ami-0" + fmt::format("{:016x}", 10);
    for (const auto& id : {ubuntu_, ubuntuARM_, std::string("ami-0aaa")}) {
      runner->Answer("ec2 describe-images --image-ids " + id + " --region us-east-1 --output json",
                     Fixture("image.json"));
    }
    runner->Answer(
        "ec2 describe-key-pairs --key-names tarnwig-key --include-public-key --region us-east-1 --output json",
        KeyPairs("tarnwig-key", kMine));
    runner->Answer("ec2 describe-security-groups --group-names tarnwig-sg --region us-east-1 --output json",
                   Fixture("security_groups.json"));
    runner->handler = [this](const Args& a) -> std::optional<CommandOutput> {
      if (a[1] == "run-instances") {
        for (size_t i = 0; i + 1 < a.size(); ++i) {
          if (a[i] == "--user-data") scriptSeen_ = ReadFile(a[i + 1].substr(7)), scriptPath_ = a[i + 1].substr(7);
        }
        if (failRun_) return CommandOutput{"", Error("exit status 255")};
        return CommandOutput{Fixture("run_instances.json"), std::nullopt};
      }
      if (a[1] == "authorize-security-group-ingress" || a[1] == "import-key-pair" || a[1] == "delete-key-pair")
        return CommandOutput{"{}", std::nullopt};
      return std::nullopt;
    };
    p.SetSSHKey(kMine);
  }
  Args RunArgs() {
    auto calls = runner->CallsOf("run-instances");
    return calls.empty() ? Args{} : calls.back();
  }
  std::string ubuntu_, ubuntuARM_, scriptSeen_, scriptPath_;
  bool failRun_ = false;
};

TEST_F(AWSCreateTest, RunInstancesLineWithJSONTagsAndScriptFile) {
  const std::string evil = "x},{Key=Owner,Value=mallory";
  auto st = p.CreateBox(evil, "", "us-east-1", "t3.micro", "Ubuntu 24.04 LTS", "#!/bin/sh\necho hi\n", {8080});
  ASSERT_TRUE(st.has_value()) << st.error().what();
  EXPECT_EQ(*st, "i-0a1b2c3d4e5f90001");  // the new instance, as the tool's answer names it
  Args want = {
      "ec2",
      "run-instances",
      "--image-id",
      ubuntu_,
      "--instance-type",
      "t3.micro",
      "--key-name",
      "tarnwig-key",
      "--security-group-ids",
      "sg-0a1b2c3d4e5f00001",
      "--region",
      "us-east-1",
      "--count",
      "1",
      "--tag-specifications",
      R"([{"ResourceType":"instance","Tags":[{"Key":"Name","Value":"x},{Key=Owner,Value=mallory"},{"Key":"ManagedBy","Value":"TARNWIG"}]}])",
      "--output",
      "json",
      "--user-data",
      "file://" + scriptPath_};
  EXPECT_EQ(RunArgs(), want);
  EXPECT_EQ(scriptSeen_, "#!/bin/sh\necho hi\n");
  EXPECT_FALSE(fs::exists(scriptPath_));
  // An existing group gets only the requested port.
  auto opened = runner->CallsOf("authorize-security-group-ingress");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (Args{"ec2", "authorize-security-group-ingress", "--group-id", "sg-0a1b2c3d4e5f00001",
                             "--protocol", "tcp", "--port", "8080", "--cidr", "0.0.0.0/0", "--region", "us-east-1"}));
}

TEST_F(AWSCreateTest, FailedRunRemovesTheScriptAndEmptyScriptMakesNone) {
  failRun_ = true;
  auto st = p.CreateBox("b", "", "us-east-1", "t3.micro", "Ubuntu 24.04 LTS", "echo hi", {});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().what(), "failed to create instance: exit status 255");
  EXPECT_FALSE(scriptPath_.empty());
  EXPECT_FALSE(fs::exists(scriptPath_));
  failRun_ = false;
  ASSERT_TRUE(p.CreateBox("b", "", "us-east-1", "t3.micro", "Ubuntu 24.04 LTS", "", {}).has_value());
  for (const auto& a : RunArgs()) EXPECT_NE(a, "--user-data");
}

TEST_F(AWSCreateTest, ImageFollowsTheTypesArchitecture) {
  runner->Answer("ec2 describe-images --image-ids " + ubuntuARM_ +
                     " --region us-east-1 --query Images[0].Architecture --output text",
                 "arm64\n");
  runner->Answer(
      "ec2 describe-images --image-ids ami-0aaa --region us-east-1 --query Images[0].Architecture --output text",
      "x86_64\n");
  struct Case {
    const char* type;
    const char* image;
    std::string wantImage;  // empty: the creation fails with error
    std::string error;
  } cases[] = {
      {"c7gd.large", "Ubuntu 24.04 LTS", ubuntuARM_, ""},  // a family the old prefix list missed
      {"t4g.micro", "Ubuntu 24.04 LTS", ubuntuARM_, ""},
      {"m8g.large", "Ubuntu 24.04 LTS (ARM)", ubuntuARM_, ""},
      {"t3.micro", "Ubuntu 24.04 LTS (ARM)", ubuntu_, ""},
      {"t3.micro", "ami-0aaa", "ami-0aaa", ""},  // x86 with an id is not checked
      {"a1.large", "ami-0aaa", "",
       "architecture mismatch: instance a1.large requires arm64, but AMI ami-0aaa is x86_64"},
  };
  for (const auto& c : cases) {
    runner->Clear();
    auto st = p.CreateBox("b", "", "us-east-1", c.type, c.image, "", {});
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << c.type << ": " << st.error().what();
      EXPECT_EQ(RunArgs().at(3), c.wantImage) << c.type << " " << c.image;
    } else {
      ASSERT_FALSE(st.has_value()) << c.type;
      EXPECT_EQ(st.error().what(), c.error);
      EXPECT_TRUE(runner->CallsOf("run-instances").empty());
    }
  }
}

TEST_F(AWSCreateTest, BadArgumentsNeverReachTheTool) {
  struct {
    const char* region;
    const char* type;
    const char* image;
    std::vector<int> ports;
    const char* error;
  } cases[] = {
      {"--debug", "t3.micro", "Ubuntu 24.04 LTS", {}, "invalid region '--debug'"},
      {"us-east-1", "-t3", "Ubuntu 24.04 LTS", {}, "invalid instance type '-t3'"},
      {"us-east-1", "t3.micro", "--dry-run", {}, "invalid image '--dry-run'"},
      {"us-east-1", "t3.micro", "Ubuntu 24.04 LTS", {0}, "invalid port 0"},
  };
  for (const auto& c : cases) {
    runner->Clear();
    auto st = p.CreateBox("b", "", c.region, c.type, c.image, "", c.ports);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().what(), c.error);
    EXPECT_TRUE(runner->argv.empty());
  }
  // An image that no look-up resolved is reported, not sent.
  auto st = p.CreateBox("b", "", "us-east-1", "t3.micro", "Gentoo", "echo", {});
  EXPECT_EQ(st.error().what(), "image validation failed: AMI 'Gentoo' not found in region 'us-east-1'");
}

TEST_F(AWSCreateTest, KeyPairIsComparedNotTrustedByName) {
  const std::string alt = "tarnwig-key-" + ssh::PublicKeyFingerprintHex(kOther).substr(0, 8);
  const std::string describe =
      "ec2 describe-key-pairs --key-names tarnwig-key --include-public-key --region us-east-1 --output json";
  const std::string describeAlt =
      "ec2 describe-key-pairs --key-names " + alt + " --include-public-key --region us-east-1 --output json";
  struct Case {
    const char* name;
    std::string userKey;
    std::optional<std::string> existing;     // nullopt: absent
    std::optional<std::string> existingAlt;  // nullopt: absent
    std::string wantName;
    std::string wantImport;  // key name imported, empty for none
  } cases[] = {
      {"holds the user's key", kMine, KeyPairs("tarnwig-key", kMine), std::nullopt, "tarnwig-key", ""},
      {"user has no key", "", KeyPairs("tarnwig-key", kMine), std::nullopt, "tarnwig-key", ""},
      {"holds another key", kOther, KeyPairs("tarnwig-key", kMine), std::nullopt, alt, alt},
      {"alternative holds this key", kOther, KeyPairs("tarnwig-key", kMine), KeyPairs(alt, kOther), alt, ""},
      {"absent", kOther, std::nullopt, std::nullopt, "tarnwig-key", "tarnwig-key"},
  };
  for (const auto& c : cases) {
    if (c.existing)
      runner->Answer(describe, *c.existing);
    else
      runner->FailWith(describe, "exit status 255");
    if (c.existingAlt)
      runner->Answer(describeAlt, *c.existingAlt);
    else
      runner->FailWith(describeAlt, "exit status 255");
    p.SetSSHKey(c.userKey);
    runner->Clear();
    ASSERT_TRUE(p.CreateBox("b", "", "us-east-1", "t3.micro", "Ubuntu 24.04 LTS", "", {}).has_value()) << c.name;
    EXPECT_EQ(RunArgs().at(7), c.wantName) << c.name;
    auto imports = runner->CallsOf("import-key-pair");
    if (c.wantImport.empty()) {
      EXPECT_TRUE(imports.empty()) << c.name;
    } else {
      ASSERT_EQ(imports.size(), 1u) << c.name;
      EXPECT_EQ(imports[0][3], c.wantImport) << c.name;
      EXPECT_TRUE(imports[0][5].starts_with("fileb://")) << c.name;
      EXPECT_FALSE(fs::exists(imports[0][5].substr(8))) << c.name;
    }
    EXPECT_TRUE(runner->CallsOf("create-key-pair").empty()) << c.name;
  }
}

TEST_F(AWSCreateTest, CreatedKeyIsSavedBesideNeverOver) {
  p.SetSSHKey("");
  runner->FailWith(
      "ec2 describe-key-pairs --key-names tarnwig-key --include-public-key --region us-east-1 --output json",
      "exit status 255");
  runner->FailWith(
      "ec2 describe-key-pairs --key-names tarnwig-key --include-public-key --region eu-west-1 --output json",
      "exit status 255");
  for (const char* region : {"us-east-1", "eu-west-1"}) {
    runner->Answer(
        fmt::format("ec2 create-key-pair --key-name tarnwig-key --region {} --query KeyMaterial --output text", region),
        fmt::format("-----BEGIN RSA PRIVATE KEY-----\n{}\n-----END RSA PRIVATE KEY-----\n", region));
  }
  const fs::path first = ConfigDir() / "tarnwig-aws.pem";
  ASSERT_TRUE(p.EnsureKeyPair("us-east-1").has_value());
  EXPECT_NE(ReadFile(first).find("us-east-1"), std::string::npos);
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(p.EnsureKeyPair("eu-west-1").has_value());
  EXPECT_NE(ReadFile(first).find("us-east-1"), std::string::npos);  // the first region's key stays
  EXPECT_NE(ReadFile(ConfigDir() / "tarnwig-aws-eu-west-1.pem").find("eu-west-1"), std::string::npos);
  ASSERT_TRUE(p.EnsureKeyPair("eu-west-1").has_value());
  EXPECT_TRUE(fs::exists(ConfigDir() / "tarnwig-aws-eu-west-1-2.pem"));
  EXPECT_NE(Log().find("Saved private key to " + (ConfigDir() / "tarnwig-aws-eu-west-1.pem").string()),
            std::string::npos);
}

TEST_F(AWSCreateTest, KeyThatCannotBeSavedFailsAndTheNewPairIsDeleted) {
  p.SetSSHKey("");
  runner->FailWith(
      "ec2 describe-key-pairs --key-names tarnwig-key --include-public-key --region us-east-1 --output json",
      "exit status 255");
  runner->Answer("ec2 create-key-pair --key-name tarnwig-key --region us-east-1 --query KeyMaterial --output text",
                 "-----BEGIN RSA PRIVATE KEY-----\nx\n-----END RSA PRIVATE KEY-----\n");
  // The configuration folder cannot be made: a file stands where its parent should be.
  std::ofstream(root_ / "murvane") << "in the way";
  auto r = p.EnsureKeyPair("us-east-1");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().what().starts_with("failed to save private key: ")) << r.error().what();
  EXPECT_EQ(runner->CallsOf("delete-key-pair"),
            (std::vector<Args>{{"ec2", "delete-key-pair", "--key-name", "tarnwig-key", "--region", "us-east-1"}}));
}

TEST_F(AWSCreateTest, NewSecurityGroupOpensSSHFirst) {
  runner->FailWith("ec2 describe-security-groups --group-names tarnwig-sg --region us-east-1 --output json",
                   "exit status 255");
  runner->Answer(
      "ec2 create-security-group --group-name tarnwig-sg --description TARNWIG managed security group --region "
      "us-east-1 --output json",
      Fixture("created_group.json"));
  auto id = p.EnsureSecurityGroup("us-east-1", {80, 443});
  ASSERT_TRUE(id.has_value()) << id.error().what();
  EXPECT_EQ(*id, "sg-0a1b2c3d4e5f00002");
  std::vector<std::string> ports;
  for (const auto& c : runner->CallsOf("authorize-security-group-ingress")) ports.push_back(c[7]);
  EXPECT_EQ(ports, (std::vector<std::string>{"22", "80", "443"}));
  runner->Answer(
      "ec2 create-security-group --group-name tarnwig-sg --description TARNWIG managed security group --region "
      "us-east-1 --output json",
      "{\"GroupId\": \"--evil\"}");
  EXPECT_FALSE(p.EnsureSecurityGroup("us-east-1", {}).has_value());
}

// --- offers and prices ---

const char* kPricing =
    "pricing get-products --service-code AmazonEC2 --filters Type=TERM_MATCH,Field=location,Value=EU (Ireland) "
    "Type=TERM_MATCH,Field=operatingSystem,Value=Linux Type=TERM_MATCH,Field=tenancy,Value=Shared "
    "Type=TERM_MATCH,Field=capacitystatus,Value=Used Type=TERM_MATCH,Field=preInstalledSw,Value=NA --region us-east-1 "
    "--output json";

TEST_F(AWSTest, OffersStartOnEstimatesAndFetchedPricesServeFreshRequests) {
  runner->Answer(
      std::string("ec2 describe-instance-types --query ") + aws::kOfferTypesQuery + " --region eu-west-1 --output json",
      Fixture("instance_types.json"));
  runner->Answer(kPricing, Fixture("price_list.json"));
  // Hold the background fetch until the first offers are built.
  std::vector<std::function<void()>> held;
  p.SetTaskStarterForTest([&](std::function<void()> f) { held.push_back(std::move(f)); });
  auto first = p.ListOffers("eu-west-1");
  ASSERT_TRUE(first.has_value()) << first.error().what();
  EXPECT_DOUBLE_EQ((*first)[2].PricePerHour, 0.096 * 1.10);
  EXPECT_EQ((*first)[1].PricePerHour, 0);
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  EXPECT_EQ(runner->CallsOf("get-products").size(), 1u);
  EXPECT_DOUBLE_EQ((*p.ListOffers("eu-west-1"))[2].PricePerHour, 0.096 * 1.10);  // the stored offers
  auto fresh = p.ListOffersFresh("eu-west-1");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_DOUBLE_EQ((*fresh)[2].PricePerHour, 0.096);
  EXPECT_DOUBLE_EQ((*fresh)[1].PricePerHour, 0.0168);
  EXPECT_EQ((*fresh)[0].PricePerHour, 0.0104);
  EXPECT_EQ(held.size(), 1u);  // no second fetch
}

TEST_F(AWSTest, OfferErrors) {
  const std::string line =
      std::string("ec2 describe-instance-types --query ") + aws::kOfferTypesQuery + " --region us-east-1 --output json";
  auto r = p.ListOffersFresh("us-east-1");
  EXPECT_EQ(r.error().what(), "failed to list instance types: exit status 255");
  runner->Answer(line, "{\"InstanceTypes\": []}");
  EXPECT_EQ(p.ListOffersFresh("us-east-1").error().what(),
            "failed to parse instance types: expected a JSON array, got object");
  runner->Answer(line, "[]");
  EXPECT_TRUE(p.ListOffersFresh("us-east-1")->empty());
  runner->Clear();
  EXPECT_TRUE(p.ListOffers("us-east-1")->empty());  // an empty list is kept
  EXPECT_TRUE(runner->argv.empty());
}

TEST_F(AWSTest, PricesThroughTheAnswerCache) {
  auto db = db::DB::New(":memory:");
  ASSERT_TRUE(db.has_value());
  std::shared_ptr<db::DB> shared = std::move(*db);
  runner->Answer(kPricing, Fixture("price_list.json"));
  AWSProvider q(shared, runner);
  q.SetTaskStarterForTest([](std::function<void()> f) { f(); });
  auto estimates = q.fetchPrices("eu-west-1");
  EXPECT_EQ(estimates->size(), 51u);
  EXPECT_EQ(q.fetchPrices("eu-west-1")->size(), 3u);  // the fetched map replaced them
  ASSERT_TRUE(shared->GetCache("aws:prices:eu-west-1").has_value());
  AWSProvider later(shared, std::make_shared<ScriptedRunner>());
  EXPECT_EQ(later.fetchPrices("eu-west-1")->at("m5.large"), 0.096);
  ASSERT_TRUE(shared->SetCache("aws:prices:us-east-2", "{}").has_value());
  EXPECT_EQ(later.fetchPrices("us-east-2")->size(), 51u);  // an empty stored map counts as missing
}

TEST_F(AWSTest, UnknownPricingRegionKeepsEstimates) {
  p.fetchPricesFromAPI("mx-central-1");
  EXPECT_TRUE(runner->argv.empty());
  EXPECT_NE(Log().find("Unknown region for pricing: mx-central-1, using estimates"), std::string::npos);
}

TEST_F(AWSTest, AtMostThreePriceFetchesAtOnce) {
  std::atomic<int> running{0}, peak{0};
  std::atomic<bool> release{false};
  runner->handler = [&](const Args& a) -> std::optional<CommandOutput> {
    if (a[0] != "pricing") return std::nullopt;
    int now = ++running;
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {}
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
    return CommandOutput{"", Error("exit status 255")};
  };
  AWSProvider q(nullptr, runner);
  const char* regions[] = {"us-east-1", "us-east-2", "us-west-1", "us-west-2", "eu-west-1", "eu-west-2", "eu-west-3"};
  for (const char* r : regions) EXPECT_EQ(q.fetchPrices(r)->size(), 51u);  // estimates at once
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(peak.load(), AWSProvider::kPriceFetchSlots);
  release = true;
  q.WaitForPriceFetches();
  EXPECT_EQ(runner->CallsOf("get-products").size(), 7u);
}

// --- the whole adapter against the fake tool of the end-to-end tests ---

class AWSFakeToolTest : public AWSRunnerTest {
 protected:
  void SetUp() override {
    AWSRunnerTest::SetUp();
    fs::create_directories(root_ / "state");
    ::setenv("PATH", (std::string(TARNWIG_SOURCE_DIR) + "/tests/fakes:/usr/bin:/bin").c_str(), 1);
    ::setenv("FAKE_AWS_STATE", (root_ / "state").c_str(), 1);
    ::setenv("FAKE_AWS_LOG", (root_ / "state" / "calls").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_AWS_STATE");
    ::unsetenv("FAKE_AWS_LOG");
    ::unsetenv("FAKE_AWS_STDERR_NOISE");
    AWSRunnerTest::TearDown();
  }
};

TEST_F(AWSFakeToolTest, EveryLineTheAdapterBuildsIsAnswered) {
  ::setenv("FAKE_AWS_STDERR_NOISE", "1", 1);  // stdout alone is read
  AWSProvider real(nullptr, std::make_shared<RealAWSRunner>());
  real.SetTaskStarterForTest([](std::function<void()> f) { f(); });
  real.SetSSHKey(kMine);
  EXPECT_TRUE(real.IsAuthenticated());
  EXPECT_EQ(real.GetCurrentRegion().value(), "us-east-1");
  ASSERT_EQ(real.GetRegions()->size(), 2u);
  EXPECT_EQ(real.GetImages("us-east-1")->size(), 7u);
  auto offers = real.ListOffers("us-east-1");
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  EXPECT_EQ(offers->size(), 5u);
  EXPECT_DOUBLE_EQ(real.ListOffersFresh("us-east-1")->at(0).PricePerHour, 0.0104);  // fetched
  auto made = real.CreateBox("box \"one\"", "", "us-east-1", "t4g.small", "Ubuntu 24.04 LTS", "echo hi\n", {80});
  ASSERT_TRUE(made.has_value()) << made.error().what();
  EXPECT_EQ(ReadFile(root_ / "state" / "user-data.sh"), "echo hi\n");
  auto boxes = real.ListBoxes("");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 3u);
  const auto& made_box = boxes->back();
  EXPECT_EQ(made_box.Name, "box \"one\"");
  EXPECT_EQ(made_box.SSHUser, "ubuntu");
  EXPECT_EQ(made_box.ResourceGroup, "us-east-1a");
  EXPECT_TRUE(real.PowerOffByID(made_box.ID, made_box.ResourceGroup).has_value());
  EXPECT_TRUE(real.DeleteBoxByID(made_box.ID, made_box.ResourceGroup).has_value());
  EXPECT_EQ(real.ListBoxes("")->size(), 2u);
  Status failed = real.DeleteBoxByID("i-0123", "us-east-1a");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().what(),
            "exit status 255: An error occurred (InvalidInstanceID.NotFound) when calling the TerminateInstances "
            "operation: The instance ID 'i-0123' does not exist");
  // Nothing fell through to the fake's usage error.
  std::string log = Log();
  EXPECT_EQ(log.find("fake aws does not know"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarnwig::cloud
