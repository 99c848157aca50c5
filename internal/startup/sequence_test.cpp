/*
 * Tests the start-up checks, the whole sequence and the status rows against a scripted world.
 * FakeConsole replays answer lines in order and records everything printed. World builds slots
 * from the real cloud texts and gives them scripted probes, details, sign-ins and installs. These
 * record into shared state under a mutex, because checks run on pool threads. `World::env` points
 * tool lookup and settings at that state, and `run` drives `runStartupSequence` and returns the
 * output without its cursor and colour codes. Tests pick clouds by slot index (3 is Hetzner
 * Cloud), so they depend on the profile order.
 */
#include "internal/startup/sequence.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/startup/print.hpp"
#include "internal/startup/text.hpp"

namespace tarnwig::startup {
namespace {

using platform::Fail;
using ::testing::HasSubstr;
using ::testing::Not;

// Console output without its colour and cursor sequences, line ends kept.
std::string plain(const std::string& text) {
  // Removes CSI sequences only, such as "\033[32m✓\033[0m" becoming "✓". Other escape kinds and
  // line ends are left in place.
  static const std::regex csi("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(text, csi, "");
}

// A console driven by scripted answer lines; end of the script reads as end of input.
class FakeConsole : public cloud::Console {
 public:
  // Answers are consumed front to back, one per read.
  explicit FakeConsole(std::vector<std::string> answers) : answers_(answers.begin(), answers.end()) {}
  void Print(std::string_view text) override {
    std::lock_guard l(mu_);
    out_.append(text);
  }
  std::string ReadLine() override {
    // `onRead` runs while `mu_` is held, so it must not call back into this console.
    std::lock_guard l(mu_);
    ++reads_;
    if (onRead) onRead();
    // An exhausted script yields "", which the sequence must treat as neither yes nor
    // don't-ask-again.
    if (answers_.empty()) return "";
    std::string a = answers_.front();
    answers_.pop_front();
    return a;
  }
  // Secret reads draw from the same script as plain ones.
  std::string ReadSecret() override { return ReadLine(); }
  // The sequence under test must never run a tool through the console; these fail if it does.
  Result<platform::RunResult> Run(const platform::RunOptions&) override { return Fail("no runs in tests"); }
  Result<int> RunInteractive(const std::vector<std::string>&,
                             const std::vector<std::pair<std::string, std::string>>&) override {
    return Fail("no runs in tests");
  }
  void OpenBrowser(const std::string&) override {}

  std::string out() {
    std::lock_guard l(mu_);
    return out_;
  }
  int reads() {
    std::lock_guard l(mu_);
    return reads_;
  }
  // Called on every read, before the next answer is taken.
  std::function<void()> onRead;

 private:
  std::mutex mu_;
  std::deque<std::string> answers_;
  std::string out_;
  int reads_ = 0;
};

// Slots with the real texts and scripted operations.
struct World {
  std::set<std::string> tools;         // tools found on PATH
  std::set<std::string> signedIn;      // slot names whose probe says yes
  std::set<std::string> installFails;  // tools whose installer fails
  std::set<std::string> authFails;     // names whose sign-in fails
  std::vector<std::string> calls;      // install:<tool>, auth:<name>, after:<name>
  // Counts each probe and detail call per cloud name. This lets tests prove which clouds were
  // checked again.
  std::map<std::string, int> asked;    // probe:<name> and detail:<name>: how often each ran
  std::vector<Settings> saved;
  Status saveResult;
  Settings loaded;
  // Guards `tools`, `signedIn`, `calls` and `asked`, which check tasks touch from other threads.
  std::mutex mu;

  void record(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }

  ProviderSlots slots() {
    // Empty bindings give the real names, tools and texts with no operations; the loop below
    // supplies present and scripted ones. The lambdas capture `this`, so the World must outlive
    // the slots.
    ProviderSlots s = MakeProviderSlots({});
    for (auto& slot : s) {
      std::string name = slot.name, tool = slot.tool;
      slot.present = true;
      slot.probe = [this, name] {
        std::lock_guard l(mu);
        ++asked["probe:" + name];
        return signedIn.contains(name);
      };
      // Uses the name's first word, so "Hetzner Cloud" gives "detail-of-Hetzner".
      slot.detail = [this, name]() -> Result<std::string> {
        std::lock_guard l(mu);
        ++asked["detail:" + name];
        return "detail-of-" + name.substr(0, name.find(' '));
      };
      // The call is recorded before the failure check, so a failed sign-in still shows in `calls`.
      // A success adds the name, so a later probe says yes.
      slot.authenticate = [this, name]() -> Status {
        record("auth:" + name);
        if (authFails.contains(name)) return Fail("token rejected");
        std::lock_guard l(mu);
        signedIn.insert(name);
        return {};
      };
      // Only Google Cloud gets a follow-up, so "after:" entries can appear for it alone.
      if (name == "Google Cloud") slot.afterAuthenticate = [this, name] { record("after:" + name); };
      // A successful install adds the tool, so a later `toolFound` finds it.
      slot.install = [this, tool]() -> Status {
        record("install:" + tool);
        if (installFails.contains(tool)) return Fail("please install it yourself");
        std::lock_guard l(mu);
        tools.insert(tool);
        return {};
      };
    }
    return s;
  }

  SequenceEnv env(FakeConsole& console) {
    SequenceEnv e{.console = console};
    e.toolFound = [this](const std::string& t) {
      std::lock_guard l(mu);
      return tools.contains(t);
    };
    // Returns a copy of `loaded` on each call, so tests set skip keys before `run`.
    e.loadSettings = [this]() -> Result<Settings> { return loaded; };
    // Every attempt is recorded, including failed ones; the sequence runs this on its own thread
    // only.
    e.saveSettings = [this](const Settings& st) {
      saved.push_back(st);
      return saveResult;
    };
    // Keeps the spinner's frames and settling short, so the tests do not wait on them.
    e.frameInterval = std::chrono::milliseconds(1);
    e.settle = std::chrono::milliseconds(0);
    return e;
  }

  // Builds a fresh console, env and slots for each call. `reads`, if given, receives how many
  // lines were read.
  std::string run(std::vector<std::string> answers, int* reads = nullptr) {
    FakeConsole console(std::move(answers));
    SequenceEnv e = env(console);
    ProviderSlots s = slots();
    runStartupSequence(s, e);
    if (reads) *reads = console.reads();
    return plain(console.out());
  }
};

TEST(CheckSlotTest, StatusFlagsFollowToolAndProbe) {
  World w;
  ProviderSlots s = w.slots();
  auto found = [&](const std::string& t) { return w.tools.contains(t); };

  // Without its tool, a cloud needs an install. With the tool but a probe saying no, it needs
  // auth. A yes adds Configured, Online and the detail.
  EXPECT_EQ(checkSlot(s[3], found), (ProviderStatus{.Name = "Hetzner Cloud", .NeedsInstall = true}));
  w.tools = {"hcloud"};
  EXPECT_EQ(checkSlot(s[3], found), (ProviderStatus{.Name = "Hetzner Cloud", .Installed = true, .NeedsAuth = true}));
  w.signedIn = {"Hetzner Cloud"};
  EXPECT_EQ(checkSlot(s[3], found), (ProviderStatus{.Name = "Hetzner Cloud",
                                                    .Installed = true,
                                                    .Configured = true,
                                                    .Online = true,
                                                    .Detail = "detail-of-Hetzner"}));
  // An absent slot reports only its name, even though `found` now finds hcloud.
  ProviderSlot absent = MakeProviderSlots({})[3];
  EXPECT_EQ(checkSlot(absent, found), (ProviderStatus{.Name = "Hetzner Cloud"}));
}

// Slot 1's detail over 20 bytes is cut to 17 bytes plus "...". "Visual Studio Enterprise" becomes
// "Visual Studio Ent...". In the German case the ü counts two bytes, so the cut falls after "E".
// Slot 2 is never cut. Control sequences go before the cut, and a failed detail gives "".
TEST(CheckSlotTest, DetailIsCleanedAndAzureNameIsCut) {
  struct Case {
    std::size_t slot;
    Result<std::string> detail;
    std::string want;
  } cases[] = {
      {1, std::string("exactly-twenty-bytes"), "exactly-twenty-bytes"},
      {1, std::string("Visual Studio Enterprise"), "Visual Studio Ent..."},
      {1, std::string("\033[2JSub\033]0;pwned\007scription-name-long"), "Subscription-name..."},
      {1, std::string("Abonnement für Entwickl"), "Abonnement für E..."},
      {2, std::string("a-very-long-project-identifier-123"), "a-very-long-project-identifier-123"},
      {3, std::string("ctx\r\n\033[31mred"), "ctxred"},
      {3, Result<std::string>(std::unexpected(Error("no context"))), ""},
      {3, std::string(""), ""},
  };
  for (const auto& c : cases) {
    World w;
    w.tools = {"aws", "az", "gcloud", "hcloud", "vultr-cli"};
    ProviderSlots s = w.slots();
    w.signedIn = {s[c.slot].name};
    // Replaces the scripted detail with the case's fixed result.
    s[c.slot].detail = [d = c.detail] { return d; };
    ProviderStatus st = checkSlot(s[c.slot], [&](const std::string& t) { return w.tools.contains(t); });
    EXPECT_EQ(st.Detail, c.want) << c.want;
  }
}

TEST(RunChecksTest, TheFiveChecksRunAtTheSameTime) {
  World w;
  w.tools = {"aws", "az", "gcloud", "hcloud", "vultr-cli"};
  ProviderSlots s = w.slots();
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> sawAll{0};
  for (auto& slot : s) {
    // Each probe waits until all five have started. If the checks ran one after another, each
    // would time out after 10 s and `sawAll` would end below 5.
    slot.probe = [&] {
      std::unique_lock l(mu);
      ++started;
      cv.notify_all();
      // Checks run one after another would never see all five started.
      if (cv.wait_for(l, std::chrono::seconds(10), [&] { return started == 5; })) ++sawAll;
      return true;
    };
  }
  FakeConsole console({});
  SequenceEnv e = w.env(console);
  ProviderStatuses st = runChecksWithSpinner(s, e);
  ASSERT_EQ(st.size(), s.size());
  EXPECT_EQ(sawAll.load(), 5);
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(st[i].Name, s[i].name);
    EXPECT_TRUE(st[i].Online);
  }
  std::string out = plain(console.out());
  EXPECT_THAT(out, HasSubstr("✓ Amazon check complete"));
  EXPECT_THAT(out, HasSubstr("✓ Vultr check complete"));
}

// Only hcloud is found, so four checks finish on the calling thread with the missing finder. The
// lone check with a tool also runs there, so `probedOn` matches the test's thread.
TEST(RunChecksTest, ToolsAreLookedUpOnceAndALoneCheckStartsNoThread) {
  World w;
  w.tools = {"hcloud"};
  w.signedIn = {"Hetzner Cloud"};
  ProviderSlots s = w.slots();
  std::thread::id probedOn;
  s[3].probe = [&] {
    probedOn = std::this_thread::get_id();
    return true;
  };
  FakeConsole console({});
  SequenceEnv e = w.env(console);
  std::map<std::string, int> lookups;
  // Counts lookups around the World's finder; each tool must be looked up exactly once in all.
  e.toolFound = [&, inner = e.toolFound](const std::string& t) {
    ++lookups[t];
    return inner(t);
  };
  ProviderStatuses st = runChecksWithSpinner(s, e);
  EXPECT_EQ(probedOn, std::this_thread::get_id());
  EXPECT_EQ(lookups,
            (std::map<std::string, int>{{"aws", 1}, {"az", 1}, {"gcloud", 1}, {"hcloud", 1}, {"vultr-cli", 1}}));
  EXPECT_TRUE(st[3].Online);
  for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_TRUE(st[i].NeedsInstall) << st[i].Name;
  std::string out = plain(console.out());
  EXPECT_THAT(out, HasSubstr("✓ Amazon check complete"));
  EXPECT_THAT(out, HasSubstr("✓ Hetzner check complete"));
}

TEST(SequenceTest, FreshMachineOffersEveryInstallAndSavesDontAskAtOnce) {
  World w;
  // "D" skips AWS for good, "no" and "maybe" decline, and the two reads past the script get "".
  FakeConsole console({"D", "no", "maybe"});  // then end of input
  std::vector<std::size_t> savesAtRead;
  // Records how many saves had happened at each read; {0, 1, 1, 1, 1} proves the skip was saved
  // before the second offer.
  console.onRead = [&] { savesAtRead.push_back(w.saved.size()); };
  SequenceEnv e = w.env(console);
  ProviderSlots s = w.slots();
  runStartupSequence(s, e);
  std::string out = plain(console.out());

  // Five offers, one read each; end of input answers neither and never loops.
  EXPECT_EQ(console.reads(), 5);
  EXPECT_EQ(savesAtRead, (std::vector<std::size_t>{0, 1, 1, 1, 1}))
      << "the D answer must be saved before the next prompt";
  ASSERT_EQ(w.saved.size(), 1u);
  Settings want;
  want.SkipInstall["skip_aws_install"] = true;
  EXPECT_EQ(w.saved[0], want);
  EXPECT_TRUE(w.calls.empty());

  for (const char* line :
       {"! AWS CLI not installed", "Would you like to install AWS CLI?", "! Azure CLI not installed",
        "! Google Cloud CLI not installed", "Would you like to install Google Cloud CLI?",
        "! Hetzner CLI not installed", "! Vultr CLI not installed", "Amazon Cloud       ○ not installed",
        "─── Clouds ───", "─── Sky Status ───", "! No cloud providers online. Market will have limited functionality."})
    EXPECT_THAT(out, HasSubstr(line));
  EXPECT_THAT(out, Not(HasSubstr("Updated Status")));
  // No hint here, since no cloud is installed, so none needs auth.
  EXPECT_THAT(out, Not(HasSubstr("TarnWig uses the official cloud CLIs")));  // nothing installed at all
  EXPECT_THAT(out, Not(HasSubstr("Sky is live")));
}

TEST(SequenceTest, SkipFlagSuppressesOfferButLineStaysNotInstalled) {
  World w;
  // With every skip key set, no offer is printed and nothing is read.
  for (const char* key :
       {"skip_aws_install", "skip_azure_install", "skip_gcloud_install", "skip_hcloud_install", "skip_vultr_install"})
    w.loaded.SkipInstall[key] = true;
  int reads = 0;
  std::string out = w.run({}, &reads);
  EXPECT_EQ(reads, 0);
  EXPECT_THAT(out, HasSubstr("Vultr Cloud        ○ not installed"));
  EXPECT_THAT(out, Not(HasSubstr("Would you like")));
}

TEST(SequenceTest, FailedSaveIsReportedAndTheSequenceGoesOn) {
  World w;
  w.saveResult = Fail("disk full");
  // "dont" and "DON'T" both count as don't-ask-again. Each save is attempted and fails, and the
  // sequence still reaches the closing status.
  std::string out = w.run({"dont", "DON'T"});
  EXPECT_EQ(w.saved.size(), 2u);
  EXPECT_THAT(out, HasSubstr("✗ Failed to save settings: disk full"));
  EXPECT_THAT(out, HasSubstr("Sky Status"));
}

TEST(SequenceTest, InstallThenUpdatedStatusThenSignIn) {
  World w;
  w.installFails = {"az"};
  // AWS: install; Azure: install (fails); rest: no. Then sign-in offers for AWS.
  std::string out = w.run({"y", "yes", "n", "n", "n", "Y"});
  EXPECT_EQ(w.calls, (std::vector<std::string>{"install:aws", "install:az", "auth:Amazon Cloud"}));
  EXPECT_THAT(out, HasSubstr("\n  Installing AWS CLI...\n"));
  EXPECT_THAT(out, HasSubstr("✓ AWS CLI installed"));
  EXPECT_THAT(out, HasSubstr("✗ Installation failed: please install it yourself"));
  EXPECT_THAT(out, HasSubstr("─── Updated Status ───"));
  // The new tool is installed but not signed in, and nothing is online: the hint.
  EXPECT_THAT(out, HasSubstr("! TarnWig uses the official cloud CLIs to discover and provision VPSes."));
  EXPECT_THAT(out, HasSubstr("! Amazon Cloud needs authentication"));
  EXPECT_THAT(out, HasSubstr("Authenticating with Amazon Cloud..."));
  EXPECT_THAT(out, HasSubstr("✓ Amazon Cloud authenticated"));
  EXPECT_THAT(out, HasSubstr("Amazon Cloud       ✓ online (detail-of-Amazon)"));
  EXPECT_THAT(out, HasSubstr("Sky is live. Go for TarnWig orbital insertion..."));
}

TEST(SequenceTest, NoUpdatedStatusWhenEveryInstallFailed) {
  World w;
  // With every install failing, `installed` stays false and no Updated Status section is printed.
  w.installFails = {"aws", "az", "gcloud", "hcloud", "vultr-cli"};
  std::string out = w.run({"y", "y", "y", "y", "y"});
  EXPECT_EQ(w.calls.size(), 5u);
  EXPECT_THAT(out, Not(HasSubstr("Updated Status")));
}

TEST(SequenceTest, SignInRulesAndTheGoogleFollowUp) {
  struct Case {
    const char* name;
    std::set<std::string> signedIn;
    std::set<std::string> authFails;
    std::vector<std::string> answers;  // in slot order for the providers needing auth
    std::vector<std::string> wantCalls;
    bool wantHint;
    std::vector<std::string> wantLines;
  } cases[] = {
      {"AllSignedIn",
       {"Amazon Cloud", "Azure Cloud", "Google Cloud", "Hetzner Cloud", "Vultr Cloud"},
       {},
       {},
       {},
       false,
       {"Sky is live"}},
      {"OneOnlineNoHint",
       {"Hetzner Cloud"},
       {},
       {"", "", "", ""},
       {},
       false,
       {"Hetzner Cloud      ✓ online (detail-of-Hetzner)", "Amazon Cloud       ! needs auth"}},
      {"GoogleFollowUpOnlyOnSuccess",
       {},
       {},
       {"n", "n", "yes", "n", "n"},
       {"auth:Google Cloud", "after:Google Cloud"},
       true,
       {"✓ Google Cloud authenticated"}},
      {"FailedSignInGoesOnToTheNext",
       {},
       {"Google Cloud"},
       {"n", "n", "y", "y", "no"},
       {"auth:Google Cloud", "auth:Hetzner Cloud"},
       true,
       {"✗ Authentication failed: token rejected", "✓ Hetzner Cloud authenticated", "Sky is live"}},
      {"OnlyYesCounts", {}, {}, {"d", "sure", "yep", "Yes please", "1"}, {"auth:Hetzner Cloud"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // With every tool found there are no install offers, so each read is a sign-in prompt.
    w.tools = {"aws", "az", "gcloud", "hcloud", "vultr-cli"};
    w.signedIn = c.signedIn;
    w.authFails = c.authFails;
    int reads = 0;
    std::string out = w.run(c.answers, &reads);
    EXPECT_EQ(w.calls, c.wantCalls);
    // One sign-in prompt per installed cloud not yet signed in; for example, one signed in gives 4
    // reads.
    EXPECT_EQ(reads, static_cast<int>(5 - c.signedIn.size()));
    // The hint shows only when some installed cloud needs auth and none is online.
    EXPECT_EQ(out.find("TarnWig uses the official cloud CLIs") != std::string::npos, c.wantHint);
    for (const auto& line : c.wantLines) EXPECT_THAT(out, HasSubstr(line));
  }
}

// A check runs again only for a cloud that an install or a sign-in since touched; the
// closing status takes the others' earlier answers.
TEST(SequenceTest, OnlyATouchedCloudIsCheckedAgain) {
  // In ASignIn, Google is probed twice, before and after its sign-in, but its detail is read once,
  // when the second probe says yes. Clouds without tools are never probed. In AnInstall, Amazon is
  // probed once, by Updated Status. Its sign-in is declined, and the flags were cleared after that
  // recheck, so Sky Status reuses the answer.
  struct Case {
    const char* name;
    std::set<std::string> tools;
    std::set<std::string> signedIn;
    std::vector<std::string> answers;
    std::map<std::string, int> want;
  } cases[] = {
      {"NothingBetween",
       {"aws", "az", "gcloud", "hcloud", "vultr-cli"},
       {"Amazon Cloud", "Azure Cloud", "Google Cloud", "Hetzner Cloud", "Vultr Cloud"},
       {},
       {{"probe:Amazon Cloud", 1},
        {"detail:Amazon Cloud", 1},
        {"probe:Azure Cloud", 1},
        {"detail:Azure Cloud", 1},
        {"probe:Google Cloud", 1},
        {"detail:Google Cloud", 1},
        {"probe:Hetzner Cloud", 1},
        {"detail:Hetzner Cloud", 1},
        {"probe:Vultr Cloud", 1},
        {"detail:Vultr Cloud", 1}}},
      {"ASignIn",
       {"az", "gcloud"},
       {"Azure Cloud"},
       {"n", "n", "n", "y"},  // three install offers, then Google's sign-in
       {{"probe:Azure Cloud", 1}, {"detail:Azure Cloud", 1}, {"probe:Google Cloud", 2}, {"detail:Google Cloud", 1}}},
      {"AnInstall",
       {"az"},
       {"Azure Cloud"},
       {"y", "n", "n", "n", "n"},  // AWS installed, signed out, no sign-in
       {{"probe:Azure Cloud", 1}, {"detail:Azure Cloud", 1}, {"probe:Amazon Cloud", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.tools = c.tools;
    w.signedIn = c.signedIn;
    std::string out = w.run(c.answers);
    // An exact map, so any extra probe or detail call fails the case.
    EXPECT_EQ(w.asked, c.want);
    EXPECT_THAT(out, HasSubstr("Sky Status"));
  }
}

// The name is padded to a fixed column, then a coloured mark and word follow: grey for not
// installed, yellow for needs auth or configured, green for online, red for offline. A non-empty
// detail follows in grey parentheses.
TEST(PrintTest, ProviderStatusRows) {
  struct Case {
    ProviderStatus st;
    std::string want;
  } cases[] = {
      {{.Name = "Vultr Cloud"}, "  Vultr Cloud        \033[90m○\033[0m \033[90mnot installed\033[0m\n"},
      {{.Name = "Vultr Cloud", .Installed = true, .NeedsAuth = true},
       "  Vultr Cloud        \033[33m!\033[0m \033[33mneeds auth\033[0m\n"},
      {{.Name = "Azure Cloud", .Installed = true, .Configured = true, .Online = true, .Detail = "Sub"},
       "  Azure Cloud        \033[32m✓\033[0m \033[32monline\033[0m \033[90m(Sub)\033[0m\n"},
      {{.Name = "Azure Cloud", .Installed = true, .Configured = true, .Online = true},
       "  Azure Cloud        \033[32m✓\033[0m \033[32monline\033[0m\n"},
      {{.Name = "Azure Cloud", .Installed = true, .Configured = true},
       "  Azure Cloud        \033[33m!\033[0m \033[33mconfigured\033[0m\n"},
      {{.Name = "Azure Cloud", .Installed = true}, "  Azure Cloud        \033[31m✗\033[0m \033[31moffline\033[0m\n"},
  };
  for (const auto& c : cases) {
    FakeConsole con({});
    PrintProviderStatus(con, c.st);
    EXPECT_EQ(con.out(), c.want);
  }
}

}  // namespace
}  // namespace tarnwig::startup
