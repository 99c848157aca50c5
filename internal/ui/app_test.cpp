#include "internal/ui/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/testing.hpp"
#include "internal/startup/settings.hpp"
#include "internal/ui/dashboard/ssh_action.hpp"
#include "internal/ui/dashboard/testing.hpp"
#include "internal/ui/common/theme.hpp"
#include "internal/ui/rent/quickrent.hpp"
#include "internal/ui/rent/rent_dialog.hpp"
#include "internal/ui/rent/rent_testing.hpp"

namespace tarnwig::ui {
namespace {

using models::Box;
using testing::FakeProvider;
using testing::ManualScheduler;
using tui::Event;
using tui::Key;

Box MakeBox(std::string name, std::string cloud, std::string id, std::string state = "running",
            std::string power = "on", double cost = 0) {
  Box b;
  b.Name = std::move(name);
  b.Cloud = std::move(cloud);
  b.ID = std::move(id);
  b.State = std::move(state);
  b.PowerState = std::move(power);
  b.CostPerMonth = cost;
  b.Region.ID = "fsn1";
  return b;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hetzner_ = std::make_shared<FakeProvider>("hetzner");
    aws_ = std::make_shared<FakeProvider>("aws");
    aws_->usable = false;
  }
  void TearDown() override {
    if (app_) app_->application().Stop();
    sched_->JoinAll();
    useTheme("dark");
  }

  void StoreTheme(const std::string& theme) {
    startup::Settings s;
    s.Theme = theme;
    ASSERT_TRUE(startup::SaveSettings(s));
  }

  // Builds the App over the memory screen and runs it up to the splash.
  void Start() {
    AppOptions o;
    o.bindings = cloud::Bindings{azure_, hetzner_, aws_, gcp_};
    o.screen = screen_;
    o.scheduler = sched_;
    o.logPath = (dir_ / "activity.log").string();
    app_ = NewApp(std::move(o));
    app_->Prepare();
    app_->application().Draw();
  }
  // Start, splash over, log-in passed: the dashboard with the first refresh merged.
  void StartLoggedIn() {
    StoreTheme("dark");
    Start();
    sched_->FireAfters();
    Settle();
    ASSERT_EQ(app_->currentPage(), "main");
  }
  void Settle() { ASSERT_TRUE(sched_->Settle(app_->application())); }
  // Runs the loop's queue until done() holds (5 s at most), while a held tool keeps tasks going.
  bool Until(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !done() && std::chrono::steady_clock::now() < end;)
      app_->application().RunPendingFor(std::chrono::milliseconds(5));
    return done();
  }
  void Key(Event ev) {
    app_->application().Dispatch(ev);
    Settle();
  }
  void Press(char32_t r) { Key(Event::Char(r)); }
  std::vector<std::string> Visible() { return app_->pages()->GetPageNames(true); }
  bool IsVisible(const std::string& p) {
    auto v = Visible();
    return std::find(v.begin(), v.end(), p) != v.end();
  }
  // Text of table row `row` as shown (the header is row 0).
  std::string Row(int row) {
    auto t = app_->dashboard().boxTable();
    std::string out;
    for (int c = 0; c < t->GetColumnCount(); ++c) out += tui::StripTags(t->GetCell(row, c).text) + "|";
    return out;
  }
  void SelectRow(int row) { app_->dashboard().boxTable()->Select(row, 0); }
  bool Stopped() {
    // After Stop a post from another thread returns at once.
    auto f = std::async(std::launch::async, [this] { return app_->application().QueueUpdateDraw(); });
    if (f.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      app_->application().RunPending();
      return false;
    }
    auto st = f.get();
    return !st && st.error().Is("stopped");
  }

  platform::TempDir tmp_{"ui-app"};
  std::filesystem::path dir_ = tmp_.path();
  platform::ScopedEnv appData_{"APPDATA", dir_.string()};
  std::shared_ptr<FakeProvider> hetzner_, aws_, azure_, gcp_;
  std::shared_ptr<tui::MemoryScreen> screen_ = std::make_shared<tui::MemoryScreen>(120, 40);
  std::shared_ptr<ManualScheduler> sched_ = std::make_shared<ManualScheduler>();
  std::shared_ptr<App> app_;
};

TEST_F(AppTest, FirstStartThemeChoiceRecoloursThenLogsIn) {
  Start();
  EXPECT_TRUE(screen_->Contains("T A R N W I G"));
  EXPECT_EQ(sched_->AfterDelays(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3500)});
  sched_->FireAfters();
  Settle();
  ASSERT_EQ(app_->currentPage(), "theme");
  EXPECT_TRUE(screen_->Contains("Choose your terminal color scheme:"));
  // The dashboard shows behind the dialog but does not react to keys.
  EXPECT_TRUE(IsVisible("main"));
  app_->application().Dispatch(Event::Of(Key::Right));
  app_->application().Dispatch(Event::Of(Key::Enter));
  app_->application().Dispatch(Event::Of(Key::Enter));  // a second press changes nothing
  Settle();
  EXPECT_EQ(&GetTheme(), &LightTheme());
  auto saved = startup::LoadSettings();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Theme, "light");
  // Recoloured live widgets; Hetzner usable, so the log-in went straight on.
  EXPECT_EQ(app_->dashboard().footer()->GetBackgroundColor(), LightTheme().FooterBackground);
  EXPECT_EQ(app_->dashboard().boxTable()->GetBackgroundColor(), LightTheme().PanelBackground);
  EXPECT_EQ(app_->currentPage(), "main");
  EXPECT_EQ(Visible(), std::vector<std::string>{"main"});
  EXPECT_EQ(app_->pages()->GetPageCount(), 2);  // login and main
}

TEST_F(AppTest, EscOnThemeDialogCountsAsDark) {
  Start();
  sched_->FireAfters();
  Settle();
  Key(Event::Of(Key::Esc));
  EXPECT_EQ(startup::LoadSettings()->Theme, "dark");
  EXPECT_EQ(app_->currentPage(), "main");
}

TEST_F(AppTest, NoProviderShowsPromptOnlyQuitKeysWork) {
  StoreTheme("dark");
  hetzner_->usable = false;
  Start();
  Press(U'd');  // during the splash
  sched_->FireAfters();
  Settle();
  EXPECT_EQ(app_->currentPage(), "login");
  EXPECT_TRUE(screen_->Contains("TarnWig uses the official"));
  for (Event ev : {Event::Of(Key::Esc), Event::Char(U'h'), Event::Of(Key::Tab), Event::Char(U'r')}) Key(ev);
  EXPECT_EQ(app_->currentPage(), "login");
  EXPECT_FALSE(app_->loggedIn());
  EXPECT_EQ(hetzner_->Count("list "), 0);
  Press(U'Q');
  EXPECT_TRUE(Stopped());
}

TEST_F(AppTest, LoginProbesEveryProviderAndRefreshesOnce) {
  azure_ = std::make_shared<FakeProvider>("azure");
  StartLoggedIn();
  // Probes: log-in (one each), then Azure again for the subscription and once more per refresh.
  EXPECT_EQ(aws_->Count("probe"), 2);
  EXPECT_EQ(hetzner_->Count("list "), 1);
  EXPECT_EQ(azure_->Count("list sub-1"), 1);
  EXPECT_EQ(aws_->Count("list "), 0);
  EXPECT_EQ(sched_->EveryPeriods(),
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(60)}));
  sched_->Tick(std::chrono::seconds(60));
  Settle();
  EXPECT_EQ(hetzner_->Count("list "), 2);
}

TEST_F(AppTest, SubscriptionFailureShowsDialogAndLeavesAzureOut) {
  azure_ = std::make_shared<FakeProvider>("azure");
  azure_->subscription = std::unexpected(Error("no [red]subscription"));
  StartLoggedIn();
  EXPECT_TRUE(IsVisible("sub-error"));
  EXPECT_TRUE(screen_->Contains("no [red]subscription"));
  EXPECT_EQ(azure_->Count("list "), 0);
  Key(Event::Of(Key::Esc));
  EXPECT_FALSE(app_->pages()->HasPage("sub-error"));
}

TEST_F(AppTest, EscOrderAndHiddenPages) {
  StartLoggedIn();
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "1")};
  Press(U'f');
  SelectRow(1);
  Press(U'h');
  Press(U'p');  // confirmation over help
  EXPECT_TRUE(IsVisible("modal"));
  Key(Event::Of(Key::Esc));
  EXPECT_FALSE(app_->pages()->HasPage("modal"));
  EXPECT_TRUE(IsVisible("help"));
  Key(Event::Of(Key::Esc));
  EXPECT_FALSE(app_->pages()->HasPage("help"));
  Key(Event::Of(Key::Esc));  // nothing on top: nothing happens
  EXPECT_EQ(Visible(), std::vector<std::string>{"main"});

  // A page switch hides help; the first Esc goes back instead of closing it unseen.
  Press(U'h');
  app_->pages()->AddPage("market", tui::Box::New(), true, false);
  app_->SwitchPage("market");
  Key(Event::Of(Key::Esc));
  EXPECT_EQ(app_->currentPage(), "main");
  EXPECT_TRUE(IsVisible("main"));
}

TEST_F(AppTest, TabSwitchesPanelsOnlyWithNothingOnTop) {
  StartLoggedIn();
  ASSERT_EQ(app_->application().GetFocus(), app_->dashboard().boxTable());
  Key(Event::Of(Key::Tab));
  EXPECT_EQ(app_->application().GetFocus(), app_->dashboard().actionList());
  Key(Event::Of(Key::Tab));
  EXPECT_EQ(app_->application().GetFocus(), app_->dashboard().boxTable());
  Press(U'h');
  auto helpFocus = app_->application().GetFocus();
  Key(Event::Of(Key::Tab));
  EXPECT_EQ(app_->application().GetFocus(), helpFocus);
}

TEST_F(AppTest, LettersActUnderOverlaysNotOnOtherPages) {
  StartLoggedIn();
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "1")};
  Press(U'F');
  EXPECT_EQ(hetzner_->Count("list "), 2);
  SelectRow(1);
  Press(U'd');
  ASSERT_TRUE(IsVisible("modal"));
  Press(U'?');  // help opens over the confirmation's dashboard
  EXPECT_TRUE(IsVisible("help"));
  app_->pages()->AddPage("market", tui::Box::New(), true, false);
  app_->SwitchPage("market");
  Press(U'f');
  EXPECT_EQ(hetzner_->Count("list "), 2);
  Press(U'q');
  EXPECT_TRUE(Stopped());
}

// A cloud that prices its boxes from the cached offers, which come after its first listing;
// it tells when they are cached, as an offer fetch's task does.
class PricedProvider : public FakeProvider {
 public:
  using FakeProvider::FakeProvider;
  bool PriceFromCachedOffers(std::vector<Box>& boxes) override {
    std::lock_guard l(m_);
    if (!cached_) return false;
    bool changed = false;
    for (auto& b : boxes) {
      if (b.VMSize != "e2-medium" || b.CostPerMonth > 0) continue;
      b.VCPU = 2;
      b.RAMGb = 4;
      b.CostPerMonth = 24.46;
      changed = true;
    }
    return changed;
  }
  void OnOffersCached(std::function<void()> fn) override {
    std::lock_guard l(m_);
    told_ = std::move(fn);
  }
  void Cache() {
    std::function<void()> told;
    {
      std::lock_guard l(m_);
      cached_ = true;
      told = told_;
    }
    std::thread([told] { told(); }).join();
  }

 private:
  std::mutex m_;
  bool cached_ = false;
  std::function<void()> told_;
};

// A row listed before its offers were cached takes its size and price as soon as they are,
// with no listing of its own; a listing under way then, which read the cache before, leaves
// no unpriced row behind either.
TEST_F(AppTest, RowsListedBeforeTheirOffersWereCachedArePricedOnceTheyAre) {
  auto gcp = std::make_shared<PricedProvider>("gcp");
  gcp_ = gcp;
  Box web = MakeBox("web", "gcp", "7001");
  web.VMSize = "e2-medium";
  gcp->listResult = std::vector<Box>{web};
  StartLoggedIn();
  const std::string unpriced = "web|gcp|fsn1|running|--|--|$0.00|ON|";
  ASSERT_EQ(Row(1), unpriced);
  auto lists = [&] {
    auto calls = gcp->Calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("list"); });
  };
  // A refresh reads the cache before the offers are there, and its answer comes late.
  gcp->Close();
  const auto before = lists();
  app_->application().Dispatch(Event::Char(U'f'));
  ASSERT_TRUE(Until([&] { return lists() == before + 1; }));
  gcp->Cache();
  ASSERT_TRUE(Until([&] { return Row(1) != unpriced; }));
  const std::string priced = Row(1);
  EXPECT_EQ(priced, "web|gcp|fsn1|running|2|4G|$24.46|ON|");
  EXPECT_TRUE(screen_->Contains("Total Cost: $24.46/mo"));
  gcp->Open();
  Settle();
  EXPECT_EQ(Row(1), priced);
  EXPECT_EQ(lists(), before + 1) << "no listing of its own";
}

TEST_F(AppTest, FooterAndTableOrder) {
  StartLoggedIn();
  EXPECT_TRUE(screen_->Contains("Press 'h' for help | Boxes: 0 | Total Cost: $0.00/mo"));
  EXPECT_TRUE(screen_->Contains("(no BOXes found - press R to RENT one)"));
  hetzner_->listResult = std::vector<Box>{MakeBox("beta", "hetzner", "2", "stopped", "off", 4.5),
                                          MakeBox("alpha", "hetzner", "1", "running", "on", 0),
                                          MakeBox("Zeta", "hetzner", "3", "creating", "off", 10.25)};
  Press(U'f');
  EXPECT_TRUE(screen_->Contains("Press 'h' for help | Boxes: 3 | Total Cost: $14.75/mo"));
  EXPECT_EQ(Row(0), "BOX|CLOUD|GEO|STATE|CHIPS|RAM|COST/MO|POWER|");
  EXPECT_EQ(Row(1), "Zeta|hetzner|fsn1|creating...|--|--|$10.25|OFF|");
  EXPECT_EQ(Row(2), "alpha|hetzner|fsn1|running|--|--|$0.00|ON|");
  EXPECT_EQ(Row(3), "beta|hetzner|fsn1|stopped|--|--|$4.50|OFF|");
  EXPECT_EQ(app_->dashboard().boxes()[0].Name, "Zeta");
  EXPECT_FALSE(screen_->Contains("no BOXes found"));
  // Rows are read from the list when shown: a change shows in the row read last, and
  // a shorter list leaves no row behind.
  app_->dashboard().UpdateBoxState("beta", "running");
  EXPECT_EQ(Row(3), "beta|hetzner|fsn1|running|--|--|$4.50|ON|");
  hetzner_->listResult = std::vector<Box>{MakeBox("alpha", "hetzner", "1", "running", "on", 0)};
  Press(U'f');
  EXPECT_EQ(app_->dashboard().boxTable()->GetRowCount(), 2);
  EXPECT_EQ(Row(1), "alpha|hetzner|fsn1|running|--|--|$0.00|ON|");
  EXPECT_EQ(Row(3), "||||||||");
}

TEST_F(AppTest, SelectionFollowsTheBoxAcrossRefreshes) {
  StartLoggedIn();
  hetzner_->listResult = std::vector<Box>{MakeBox("b", "hetzner", "2"), MakeBox("c", "hetzner", "3")};
  Press(U'f');
  SelectRow(1);  // "b"
  hetzner_->listResult =
      std::vector<Box>{MakeBox("a", "hetzner", "1"), MakeBox("b", "hetzner", "2"), MakeBox("c", "hetzner", "3")};
  Press(U'f');
  EXPECT_EQ(app_->dashboard().boxTable()->GetSelection().first, 2);
}

TEST_F(AppTest, OutsideTextShowsLiterally) {
  StartLoggedIn();
  hetzner_->listResult = std::vector<Box>{MakeBox("[red]x", "hetzner", "1")};
  Press(U'f');
  EXPECT_TRUE(screen_->Contains("[red]x"));
}

// A name that would read "invoiceexe.pdf" on a terminal applying the override shows without it.
TEST_F(AppTest, BidiControlsInANameNeverReachTheScreen) {
  StartLoggedIn();
  hetzner_->listResult = std::vector<Box>{MakeBox("invoice\u202efdp.exe", "hetzner", "1")};
  Press(U'f');
  EXPECT_TRUE(screen_->Contains("invoicefdp.exe"));
  EXPECT_EQ(screen_->Text().find("\u202e"), std::string::npos);
  SelectRow(1);
  Key(Event::Of(Key::Enter));
  ASSERT_TRUE(IsVisible("box-details"));
  EXPECT_TRUE(screen_->Contains("Details: invoicefdp.exe"));
  EXPECT_EQ(screen_->Text().find("\u202e"), std::string::npos);
}

TEST_F(AppTest, HelpAndDetailsPages) {
  StartLoggedIn();
  Press(U'h');
  Press(U'h');
  EXPECT_EQ(app_->pages()->GetPageCount(), 3);  // login, main, one help
  EXPECT_TRUE(screen_->Contains("  Esc        Cancel / Close modal / Back"));
  EXPECT_TRUE(screen_->Contains("  ↑/↓        Navigate lists"));
  Key(Event::Of(Key::Esc));

  Box full = MakeBox("web", "hetzner", "42", "running", "on", 12.5);
  full.VMSize = "cx22";
  full.VCPU = 2;
  full.RAMGb = 4;
  full.Region.Name = "Falkenstein";
  hetzner_->listResult = std::vector<Box>{full};
  Press(U'f');
  SelectRow(0);
  Key(Event::Of(Key::Enter));  // header row: nothing
  EXPECT_FALSE(app_->pages()->HasPage("box-details"));
  SelectRow(1);
  Key(Event::Of(Key::Enter));
  ASSERT_TRUE(IsVisible("box-details"));
  EXPECT_TRUE(screen_->Contains("Details: web"));
  EXPECT_TRUE(screen_->Contains("Falkenstein (fsn1)"));
  EXPECT_TRUE(screen_->Contains("Est. Cost:"));
  EXPECT_TRUE(screen_->Contains("$12.50 / month"));
  EXPECT_TRUE(screen_->Contains("[Esc] Close"));
  Key(Event::Of(Key::Esc));
  EXPECT_FALSE(app_->pages()->HasPage("box-details"));
}

TEST_F(AppTest, RefreshMergeKeepsPlaceholdersAndFailedProvidersRows) {
  aws_->usable = true;
  aws_->listResult = std::vector<Box>{MakeBox("a1", "aws", "i-1")};
  StartLoggedIn();
  const BoxKey key =
      app_->dashboard().AddProvisioningBox(MakeBox("new", "hetzner", "provisioning-new", "creating", "off"));
  app_->application().Draw();
  EXPECT_TRUE(screen_->Contains("Boxes: 2"));
  app_->dashboard().UpdateBoxState(key, "running");  // created
  aws_->listResult = std::unexpected(Error("aws down"));
  hetzner_->listResult = std::vector<Box>{MakeBox("h1", "hetzner", "7")};
  Press(U'f');
  std::vector<std::string> names;
  for (auto& b : app_->dashboard().boxes()) names.push_back(b.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "h1", "new"}));
  hetzner_->listResult = std::vector<Box>{MakeBox("h1", "hetzner", "7"), MakeBox("new", "hetzner", "8", "running")};
  Press(U'f');
  ASSERT_EQ(app_->dashboard().boxes().size(), 3u);
  EXPECT_EQ(app_->dashboard().boxes()[2].ID, "8");
}

TEST_F(AppTest, DeleteSuccessAndFailureRestoresByIdentity) {
  aws_->usable = true;
  aws_->listResult = std::vector<Box>{MakeBox("web", "aws", "i-1", "running")};
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopped", "off")};
  StartLoggedIn();
  // Table order: web/aws, web/hetzner. Pick the Hetzner one.
  SelectRow(2);
  Press(U'd');
  EXPECT_TRUE(screen_->Contains("This will delete the Hetzner server."));
  // The listing after the failure cannot read the cloud: the rows stay as the delete left them.
  hetzner_->listResult = std::unexpected(Error("down"));
  hetzner_->deleteResult = std::unexpected(Error("server [b]locked"));
  Key(Event::Of(Key::Enter));  // NUKE IT
  EXPECT_EQ(hetzner_->Count("delete web 5"), 1);
  ASSERT_TRUE(IsVisible("delete-error"));
  EXPECT_TRUE(screen_->Contains("Failed to delete web:"));
  EXPECT_TRUE(screen_->Contains("server [b]locked"));
  EXPECT_EQ(app_->dashboard().boxes()[1].State, "unknown");
  EXPECT_EQ(app_->dashboard().boxes()[0].State, "running");  // the namesake keeps its state
  Key(Event::Of(Key::Enter));                                // OK
  EXPECT_FALSE(app_->pages()->HasPage("delete-error"));
  EXPECT_EQ(app_->dashboard().boxes()[1].State, "stopped");

  hetzner_->deleteResult = {};
  SelectRow(2);
  Press(U'd');
  Key(Event::Of(Key::Enter));
  ASSERT_EQ(app_->dashboard().boxes().size(), 1u);
  EXPECT_EQ(app_->dashboard().boxes()[0].Cloud, "aws");
  EXPECT_TRUE(screen_->Contains("Boxes: 1"));
}

// One write of a key and a line end (keys typed ahead, a clipboard of two lines) opens the
// question but does not answer it; an Enter pressed after it showed does.
TEST_F(AppTest, KeysTypedAheadOfAQuestionDoNotAnswerIt) {
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopped", "off")};
  StartLoggedIn();
  auto& loop = app_->application();
  struct Case {
    char32_t key;
    std::string question, call;
  } cases[] = {
      {U'p', "Do you want to Start web?", "poweron web 5"},
      {U'd', "Are you sure you want to NUKE (delete) web?", "delete web 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    SelectRow(1);
    screen_->InjectKeys({Event::Char(c.key), Event::Of(Key::Enter)});
    loop.ReadInput();
    Settle();
    EXPECT_TRUE(IsVisible("modal"));
    EXPECT_TRUE(screen_->Contains(c.question));
    EXPECT_EQ(hetzner_->Count(c.call), 0);
    screen_->InjectKey(Event::Of(Key::Enter));
    loop.ReadInput();
    Settle();
    EXPECT_FALSE(IsVisible("modal"));
    EXPECT_EQ(hetzner_->Count(c.call), 1);
  }
}

// An SSH client that only records what it was asked to run.
class RecordingConsole : public SSHConsole {
 public:
  Result<int> Run(const std::vector<std::string>& argv) override {
    runs.push_back(argv);
    return 0;
  }
  void Write(std::string_view) override {}
  void ReadLine() override {}
  std::vector<std::vector<std::string>> runs;
};

// Keys that reach the terminal after a question opened but before it was drawn (just after
// it dropped the waiting input, or while its frame was being made) answer nothing, for every
// question that starts something; the same keys pressed once it shows do.
class KeysBeforeTheQuestionShowedTest : public AppTest,
                                        public ::testing::WithParamInterface<tui::MemoryScreen::Moment> {};

TEST_P(KeysBeforeTheQuestionShowedTest, AnswerNoQuestion) {
  azure_ = std::make_shared<FakeProvider>("azure");
  azure_->sizes = std::vector<std::string>{"Standard_B2s", "Standard_B4ms"};
  azure_->listResult = std::vector<Box>{MakeBox("vm", "azure", "/subscriptions/s/vm")};
  hetzner_->listResult =
      std::vector<Box>{MakeBox("db", "hetzner", "6", "stopped", "off"), MakeBox("web", "hetzner", "5")};
  hetzner_->listResult->back().PublicIP = "203.0.113.10";
  StartLoggedIn();
  auto& loop = app_->application();
  auto select = [&](const std::string& name) {
    for (int r = 1; r <= int(app_->dashboard().boxes().size()); ++r)
      if (Row(r).find(name + "|") != std::string::npos) return SelectRow(r);
    FAIL() << name << " not listed";
  };
  using Held = std::vector<Event>;
  const auto when = GetParam();
  // A key on the dashboard opens the question, read as the loop reads it.
  auto byKey = [&](std::string box, char32_t key) {
    return [&, box, key](const Held& held) {
      select(box);
      screen_->InjectAt(when, held);
      screen_->InjectKey(Event::Char(key));
      loop.ReadInput();
    };
  };

  // One cloud to rent from for the quick rental, one for the wizard.
  auto quick = std::make_shared<rent_testing::FakeRentProvider>("hetzner");
  auto wizard = std::make_shared<rent_testing::FakeRentProvider>("hetzner");
  models::Offer cx22;
  cx22.Cloud = "hetzner";
  cx22.ProviderSKU = "cx22";
  cx22.VCPU = 2;
  cx22.RAMGb = 4;
  cx22.Arch = "x86";
  cx22.Region = models::Region{"fsn1", "hetzner", "Falkenstein", "Falkenstein", 50, 12};
  for (const auto& rentals : {quick, wizard}) {
    rentals->regions = platform::Fail("hcloud: exit status 1");
    rentals->offers = std::vector<models::Offer>{cx22};
    rentals->images = std::vector<std::string>{"ubuntu-24.04"};
  }
  auto addBox = [](const Box& b) { return BoxKey{b.Name, b.Cloud, b.ID}; };
  auto memory = std::make_shared<RentMemory>();
  memory->SetCloud("Hetzner");
  auto console = std::make_shared<RecordingConsole>();

  const Event tab = Event::Of(Key::Tab), enter = Event::Of(Key::Enter);
  struct Question {
    std::string name;
    std::function<void(const Held&)> open;  // opens it and draws, the held keys arriving in the gap
    std::vector<Event> answer;              // the keys that start its action
    std::function<int()> ran;               // how often the action started
  };
  const Question questions[] = {
      {"power", byKey("db", U'p'), {enter}, [&] { return hetzner_->Count("poweron db 6"); }},
      // The sizes come from a task: the dialog gains MUTATE in a posted update.
      {"resize",
       [&](const Held& held) {
         select("vm");
         loop.Dispatch(Event::Char(U'm'));
         // Drawn and waiting for its sizes: the held keys come as it gains MUTATE.
         screen_->InjectAt(when, held);
         ASSERT_TRUE(Until([&] { return azure_->Count("sizes vm") == 1 && screen_->Contains("MUTATE"); }));
       },
       {tab, enter},
       [&] { return azure_->Count("resize vm /subscriptions/s/vm Standard_B2s"); }},
      {"quick rent",
       [&](const Held& held) {
         QuickRentDeps d;
         d.app = &loop;
         d.pages = app_->pages();
         d.bindings = cloud::Bindings{quick};
         d.addBox = addBox;
         d.tasks = sched_;
         d.presets = [] { return std::vector<scripts::Preset>{}; };
         screen_->InjectAt(when, held);
         ShowQuickRent(d, cx22);
         loop.Draw();
       },
       {tab, tab, tab, enter},
       [&] { return quick->Count("create"); }},
      {"rental wizard",
       [&](const Held& held) {
         RentDialogDeps d;
         d.app = &loop;
         d.pages = app_->pages();
         d.bindings = cloud::Bindings{wizard};
         d.onRented = [] {};
         d.addBox = addBox;
         d.updateBox = [](const BoxKey&, const models::BoxState&) {};
         d.switchPage = [&](const std::string& page) { app_->SwitchPage(page); };
         d.tasks = sched_;
         d.presets = [] { return std::vector<scripts::Preset>{}; };
         d.memory = memory;
         screen_->InjectAt(when, held);
         OpenRentDialog(d, nullptr);
         loop.Draw();
       },
       {tab, tab, tab, tab, tab, tab, enter},
       [&] { return wizard->Count("create"); }},
      {"ssh connect",
       [&](const Held& held) {
         SSHHost host;
         host.app = std::shared_ptr<tui::Application>(app_, &loop);
         host.addPage = [&](const std::string& name, tui::WidgetPtr w) { app_->pages()->AddPage(name, w, true, true); };
         host.removePage = [&](const std::string& name) { app_->pages()->RemovePage(name); };
         host.switchPage = [&](const std::string& page) { app_->SwitchPage(page); };
         host.lookup = [](const std::string&) { return ssh::HostAlias{}; };
         host.console = console;
         Box web = app_->dashboard().boxes().back();
         for (const Box& b : app_->dashboard().boxes())
           if (b.Name == "web") web = b;
         screen_->InjectAt(when, held);
         handleSSHAction(host, web);
         loop.Draw();
       },
       {enter},
       [&] { return int(console->runs.size()); }},
      {"delete", byKey("web", U'd'), {enter}, [&] { return hetzner_->Count("delete web 5"); }},
  };
  for (const auto& q : questions) {
    SCOPED_TRACE(q.name);
    Settle();
    const int before = q.ran();
    q.open(q.answer);
    loop.ReadInput();
    Settle();
    EXPECT_EQ(q.ran(), before) << "keys from before the question showed answered it";
    EXPECT_EQ(screen_->PendingKeys(), 0);
    screen_->InjectKeys(q.answer);
    loop.ReadInput();
    Settle();
    EXPECT_EQ(q.ran(), before + 1) << "keys pressed with the question in sight did not answer it";
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, KeysBeforeTheQuestionShowedTest,
                         ::testing::Values(tui::MemoryScreen::Moment::NextDrop, tui::MemoryScreen::Moment::NextPresent),
                         [](const auto& info) {
                           return info.param == tui::MemoryScreen::Moment::NextDrop ? "RightAfterTheDrop"
                                                                                    : "WhileItsFrameIsMade";
                         });

// A paste is text: on the dashboard its letters are no actions and its line end no Enter.
TEST_F(AppTest, APasteOnTheDashboardDoesNothing) {
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopped", "off")};
  StartLoggedIn();
  auto& loop = app_->application();
  const auto calls = hetzner_->Calls().size();
  SelectRow(1);
  for (const char* text : {"d\n", "p\r", "m", "h", "q", "\n"}) {
    screen_->InjectPaste(text);
    loop.ReadInput();
    Settle();
  }
  EXPECT_EQ(Visible(), std::vector<std::string>{"main"});
  EXPECT_EQ(hetzner_->Calls().size(), calls);
  EXPECT_FALSE(Stopped());
}

TEST_F(AppTest, AListingBegunBeforeADeleteEndedDoesNotBringTheBoxBack) {
  hetzner_->listResult = std::vector<Box>{MakeBox("db", "hetzner", "6"), MakeBox("web", "hetzner", "5")};
  StartLoggedIn();
  ASSERT_EQ(app_->dashboard().boxes().size(), 2u);
  auto& loop = app_->application();
  auto lists = [&] {
    auto calls = hetzner_->Calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("list"); });
  };
  // A refresh reads the list (web still in it) and is held before it answers.
  hetzner_->Close();
  const auto before = lists();
  app_->dashboard().RefreshBoxes();
  ASSERT_TRUE(Until([&] { return lists() > before; }));
  // web is deleted meanwhile.
  SelectRow(2);
  loop.Dispatch(Event::Char(U'd'));
  loop.Dispatch(Event::Of(Key::Enter));  // NUKE IT
  ASSERT_TRUE(Until([&] { return app_->dashboard().boxes().size() == 1; }));
  // The held listing's answer keeps web out; db is still listed.
  hetzner_->Open();
  Settle();
  ASSERT_EQ(app_->dashboard().boxes().size(), 1u);
  EXPECT_EQ(app_->dashboard().boxes()[0].Name, "db");
  // A listing begun after the delete is the tool's word again.
  Press(U'f');
  EXPECT_EQ(app_->dashboard().boxes().size(), 2u);
}

// Refreshes asked for while a listing hangs wait for it: one listing of the cloud at a time,
// and one more when it ends, which reads after the asks. Then a listing begun before a start
// ended does not put the box back as it was.
TEST_F(AppTest, RefreshesWhileAListingHangsAreAnsweredByOneListingBegunAfterThem) {
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopped", "off")};
  StartLoggedIn();
  auto& loop = app_->application();
  const int before = hetzner_->Count("list ");
  hetzner_->Close();
  loop.Dispatch(Event::Char(U'f'));
  ASSERT_TRUE(Until([&] { return hetzner_->Count("list ") == before + 1; }));
  // Held down: the tasks and listings stay as they are.
  for (int i = 0; i < 30; ++i) loop.Dispatch(Event::Char(U'f'));
  ASSERT_TRUE(Until([&] { return sched_->Active() == 1; }));
  EXPECT_EQ(hetzner_->Count("list "), before + 1);
  // The box is started meanwhile; the cloud says so from now on.
  SelectRow(1);
  loop.Dispatch(Event::Char(U'p'));
  loop.Dispatch(Event::Of(Key::Enter));  // Start
  ASSERT_TRUE(Until([&] { return app_->dashboard().boxes()[0].State == "running"; }));
  EXPECT_EQ(hetzner_->Count("poweron web 5"), 1);
  // The next listing fails: only the held one's answer, read before the start, comes in.
  hetzner_->listResult = std::unexpected(Error("down"));
  hetzner_->Open();
  Settle();
  EXPECT_EQ(hetzner_->Count("list "), before + 2);
  EXPECT_EQ(app_->dashboard().boxes()[0].State, "running");
  EXPECT_EQ(app_->dashboard().boxes()[0].PowerState, "on");
  // A listing begun after the start is the tool's word again.
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopping", "on")};
  Press(U'f');
  EXPECT_EQ(hetzner_->Count("list "), before + 3);
  EXPECT_EQ(app_->dashboard().boxes()[0].State, "stopping");
}

// The Azure confirmation says what goes: the whole group only when the listing found it
// marked as this program's own, else the VM alone; the box goes to the binding as listed.
TEST_F(AppTest, AzureDeleteConfirmationNamesWhatGoes) {
  azure_ = std::make_shared<FakeProvider>("azure");
  hetzner_->usable = false;
  Box mine = MakeBox("web", "azure", "/subscriptions/s/vm/web");
  mine.ResourceGroup = "rg-web";
  mine.ResourceGroupMarked = true;
  Box theirs = MakeBox("app.eu", "azure", "/subscriptions/s/vm/app.eu");
  theirs.ResourceGroup = "other-rg";
  Box bare = MakeBox("old", "azure", "/subscriptions/s/vm/old");
  bare.ResourceGroupMarked = true;
  azure_->listResult = std::vector<Box>{mine, theirs, bare};
  StartLoggedIn();
  auto rowOf = [&](const std::string& name) {
    const auto& boxes = app_->dashboard().boxes();
    for (size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].Name == name) return static_cast<int>(i) + 1;
    return 0;
  };
  struct Case {
    const char* box;
    const char* second;  // the confirmation's middle line
    const char* absent;
  } cases[] = {
      {"web", "This will delete the entire Resource Group: rg-web", "delete only the VM"},
      {"app.eu", "This will delete only the VM; its Resource Group other-rg is kept.", "entire Resource Group"},
      {"old", "This will delete the entire Resource Group: tarnwig-rg", "delete only the VM"},
  };
  for (const auto& c : cases) {
    SelectRow(rowOf(c.box));
    Press(U'd');
    ASSERT_TRUE(IsVisible("modal")) << c.box;
    EXPECT_TRUE(screen_->Contains(std::string("Are you sure you want to NUKE (delete) ") + c.box + "?")) << c.box;
    EXPECT_TRUE(screen_->Contains(c.second)) << c.box;
    EXPECT_TRUE(screen_->Contains("This action cannot be undone.")) << c.box;
    EXPECT_FALSE(screen_->Contains(c.absent)) << c.box;
    Key(Event::Of(Key::Esc));
  }
  SelectRow(rowOf("app.eu"));
  Press(U'd');
  Key(Event::Of(Key::Enter));  // NUKE IT
  EXPECT_EQ(azure_->Calls().back(), "delete app.eu /subscriptions/s/vm/app.eu");
  EXPECT_EQ(app_->dashboard().boxes().size(), 2u);
}

TEST_F(AppTest, DeleteErrorClosedByEscRestoresStateCancelDoesNothing) {
  hetzner_->listResult = std::vector<Box>{MakeBox("db", "hetzner", "9", "running")};
  StartLoggedIn();
  SelectRow(1);
  Press(U'd');
  Key(Event::Of(Key::Right));
  Key(Event::Of(Key::Enter));  // Cancel
  EXPECT_EQ(hetzner_->Count("delete db 9"), 0);
  EXPECT_EQ(app_->currentPage(), "main");
  hetzner_->deleteResult = std::unexpected(Error("nope"));
  Press(U'd');
  Key(Event::Of(Key::Enter));
  Key(Event::Of(Key::Esc));
  EXPECT_EQ(app_->dashboard().boxes()[0].State, "running");
}

TEST_F(AppTest, LongErrorIsShownWholeAndScrolls) {
  hetzner_->listResult = std::vector<Box>{MakeBox("db", "hetzner", "9", "running")};
  StartLoggedIn();
  // Longer than the 40-line screen, one line wider than it, and tags of its own.
  std::string err;
  for (int i = 1; i <= 60; ++i) err += "line " + std::to_string(i) + "\n";
  err += std::string(150, 'x') + "TAIL [red]end";
  hetzner_->deleteResult = std::unexpected(Error(err));
  SelectRow(1);
  Press(U'd');
  Key(Event::Of(Key::Enter));  // NUKE IT
  ASSERT_TRUE(IsVisible("delete-error"));
  EXPECT_TRUE(screen_->Contains("Failed to delete db:"));
  EXPECT_TRUE(screen_->Contains("line 1 "));
  EXPECT_FALSE(screen_->Contains("line 60"));
  Key(Event::Of(Key::PgDn));
  EXPECT_FALSE(screen_->Contains("Failed to delete db:"));
  Key(Event::Of(Key::End));
  EXPECT_TRUE(screen_->Contains("line 60"));
  EXPECT_TRUE(screen_->Contains("TAIL [red]end"));  // wrapped, never cut, tags literal
  Key(Event::Of(Key::Home));
  EXPECT_TRUE(screen_->Contains("Failed to delete db:"));
  for (int i = 0; i < 3; ++i) Key(Event::Of(Key::Down));
  EXPECT_FALSE(screen_->Contains("Failed to delete db:"));
  // The scroll keys left the focus on "OK".
  Key(Event::Of(Key::Enter));
  EXPECT_FALSE(app_->pages()->HasPage("delete-error"));
  EXPECT_EQ(app_->dashboard().boxes()[0].State, "running");
}

// Names far wider than the screen: the table cuts them and keeps every other column,
// the details page shows the name whole, and the notice about one keeps its reason and
// "OK" in view.
TEST_F(AppTest, LongNamesKeepTheColumnsAndTheNoticeItsReason) {
  std::string digits, ys = "z" + std::string(4994, 'y') + "-tail";
  while (digits.size() < 120) digits += std::to_string(digits.size() % 10);
  hetzner_->listResult = std::vector<Box>{MakeBox(digits, "hetzner", "1", "running", "on", 3),
                                          MakeBox("web", "hetzner", "2", "running", "on", 4),
                                          MakeBox(ys, "hetzner", "3", "stopped", "off", 5)};
  StartLoggedIn();
  ASSERT_TRUE(screen_->Find("POWER"));
  struct Row {
    std::string start, cost, end;
  } rows[] = {{digits.substr(0, 20), "$3.00", "…"}, {"web", "$4.00", "│ ON"}, {ys.substr(0, 20), "$5.00", "…"}};
  for (const auto& r : rows) {
    auto at = screen_->Find(r.start);
    ASSERT_TRUE(at) << r.start;
    std::string line = screen_->Line(at->second);
    for (const auto& want : {r.cost, r.end, std::string("hetzner")})
      EXPECT_NE(line.find(want), std::string::npos) << want << " in " << line;
  }

  SelectRow(1);
  Key(Event::Of(Key::Enter));
  ASSERT_TRUE(IsVisible("box-details"));
  // The page's text without its blanks and frame lines, one line after the other.
  std::string page;
  for (int y = 0; y < 40; ++y)
    for (char c : screen_->Line(y))
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ':') page += c;
  EXPECT_NE(page.find("Name:" + digits + "Cloud:"), std::string::npos) << page;
  Key(Event::Of(Key::Esc));
  // Taller than the screen: the end of the name is a scroll away.
  SelectRow(3);
  Key(Event::Of(Key::Enter));
  EXPECT_FALSE(screen_->Contains("-tail"));
  Key(Event::Of(Key::End));
  EXPECT_TRUE(screen_->Contains("-tail"));
  EXPECT_TRUE(screen_->Contains("[Esc] Close"));
  Key(Event::Of(Key::Esc));

  hetzner_->powerResult = std::unexpected(Error("locked by the rescue system"));
  SelectRow(3);
  Press(U'p');
  Key(Event::Of(Key::Enter));  // Start
  ASSERT_TRUE(IsVisible("power-error"));
  EXPECT_TRUE(screen_->Contains("Failed to Start"));
  EXPECT_TRUE(screen_->Contains("yyy…"));
  EXPECT_TRUE(screen_->Contains("locked by the rescue system"));
  EXPECT_TRUE(screen_->Contains(" OK "));
  Key(Event::Of(Key::Enter));
  EXPECT_FALSE(app_->pages()->HasPage("power-error"));
}

// On a 24-line screen the ACTIONS list drops its secondary texts rather than actions.
TEST_F(AppTest, EveryActionInViewOnASmallScreen) {
  StartLoggedIn();
  const char* actions[] = {"(r) Rent",   "(o) Offers", "(d) Delete", "(p) Power",
                           "(m) Mutate", "(s) SSH",    "(f) Fresh",  "(q) Quit"};
  EXPECT_TRUE(screen_->Contains("Provision new BOX"));
  screen_->Resize(80, 24);
  app_->application().Draw();
  for (const char* a : actions) EXPECT_TRUE(screen_->Contains(a)) << a;
  EXPECT_FALSE(screen_->Contains("Provision new BOX"));
  screen_->Resize(120, 40);
  app_->application().Draw();
  for (const char* a : actions) EXPECT_TRUE(screen_->Contains(a)) << a;
  EXPECT_TRUE(screen_->Contains("Provision new BOX"));
}

TEST_F(AppTest, PowerFlows) {
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopped", "off")};
  StartLoggedIn();
  SelectRow(0);
  Press(U'p');  // header row: nothing
  EXPECT_FALSE(app_->pages()->HasPage("modal"));
  SelectRow(1);
  Press(U'p');
  EXPECT_TRUE(screen_->Contains("Do you want to Start web?"));
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "running", "on")};
  Key(Event::Of(Key::Enter));
  EXPECT_EQ(hetzner_->Count("poweron web 5"), 1);
  EXPECT_EQ(hetzner_->Count("list "), 2);  // refreshed after the start
  EXPECT_EQ(app_->dashboard().boxes()[0].PowerState, "on");

  hetzner_->powerResult = std::unexpected(Error("locked"));
  Press(U'p');
  EXPECT_TRUE(screen_->Contains("Do you want to Stop web?"));
  Key(Event::Of(Key::Enter));
  EXPECT_EQ(hetzner_->Count("poweroff web 5"), 1);
  ASSERT_TRUE(IsVisible("power-error"));
  EXPECT_TRUE(screen_->Contains("Failed to Stop web:"));
  EXPECT_EQ(app_->dashboard().boxes()[0].State, "running");
  Key(Event::Of(Key::Enter));
  EXPECT_FALSE(app_->pages()->HasPage("power-error"));
  EXPECT_EQ(hetzner_->Count("list "), 3);  // and listed after the failure
}

// A row still being created is no box of the cloud yet: no action reaches the tool with
// the placeholder's made-up values; a failed rental's row goes on d without asking the cloud.
TEST_F(AppTest, ARowStillBeingCreatedTakesNoAction) {
  StartLoggedIn();
  const BoxKey key =
      app_->dashboard().AddProvisioningBox(MakeBox("new", "hetzner", "provisioning-new", "creating", "off"));
  SelectRow(1);
  for (char32_t k : {U'd', U'p', U'm', U's'}) {
    Press(k);
    EXPECT_TRUE(screen_->Contains("new is still being created.")) << static_cast<char>(k);
    Key(Event::Of(Key::Enter));
    EXPECT_FALSE(app_->pages()->HasPage("action-notice"));
  }
  app_->dashboard().UpdateBoxState(key, "unknown");  // the create failed
  Press(U'p');
  EXPECT_TRUE(screen_->Contains("new was not created."));
  Key(Event::Of(Key::Enter));
  Press(U'd');
  EXPECT_TRUE(app_->dashboard().boxes().empty());
  for (const auto& call : hetzner_->Calls())
    EXPECT_FALSE(call.starts_with("delete") || call.starts_with("power")) << call;
}

// Each rental keeps its own row from the placeholder to its listed box: a namesake listed
// before it began, or on another cloud, is never its box, and a failed rental's row goes at
// its cloud's next listing.
TEST_F(AppTest, EachRentalLandsOnItsOwnRow) {
  aws_->usable = true;
  aws_->listResult = std::vector<Box>{MakeBox("old-db", "aws", "i-1", "stopped", "off")};
  hetzner_->listResult = std::vector<Box>{MakeBox("old-db", "hetzner", "3", "stopped", "off")};
  StartLoggedIn();
  auto& d = app_->dashboard();
  auto state = [&](const std::string& cloud, const std::string& id) {
    for (const auto& b : d.boxes())
      if (b.Cloud == cloud && b.ID == id) return b.State;
    return std::string("(none)");
  };
  const Box placeholder = MakeBox("old-db", "hetzner", "provisioning-old-db", "creating", "off");
  const BoxKey first = d.AddProvisioningBox(placeholder);
  const BoxKey second = d.AddProvisioningBox(placeholder);
  ASSERT_NE(first.id, second.id);
  d.UpdateBoxState(first, "running");
  EXPECT_EQ(state("hetzner", "3"), "stopped");
  EXPECT_EQ(state("aws", "i-1"), "stopped");
  EXPECT_EQ(state("hetzner", first.id), "pending");
  // The first rental's box is listed: it takes the first placeholder's place only.
  hetzner_->listResult = std::vector<Box>{MakeBox("old-db", "hetzner", "3", "stopped", "off"),
                                          MakeBox("old-db", "hetzner", "10", "running")};
  Press(U'f');
  EXPECT_EQ(state("hetzner", first.id), "(none)");
  EXPECT_EQ(state("hetzner", second.id), "creating");
  // The second fails after its box was not listed: its row goes at the next listing.
  d.UpdateBoxState(second, "unknown");
  EXPECT_EQ(state("hetzner", second.id), "unknown");
  EXPECT_EQ(state("hetzner", "3"), "stopped");
  Press(U'f');
  EXPECT_EQ(state("hetzner", second.id), "(none)");
  EXPECT_EQ(d.boxes().size(), 3u);  // aws old-db, hetzner 3 and 10
}

// A part of a cloud that fails gives the rows an earlier listing read (their ListedAt): a
// start, stop or delete that ended after that listing still shows, however often the part
// fails, while a row read after the change is the cloud's word.
TEST_F(AppTest, RowsKeptFromAnEarlierListingDoNotUndoALaterChange) {
  struct Case {
    std::string name, id, state, power;
    char32_t key;           // the action: p (start or stop) or d (delete)
    std::string keptState;  // what the kept row says
    bool readAfter;         // the kept row was read after the change
    std::string want;       // "(none)": the row is gone
  } cases[] = {
      {"a", "1", "stopped", "off", U'p', "stopped", false, "running"},
      {"b", "2", "running", "on", U'p', "running", false, "stopped"},
      {"c", "3", "running", "on", U'd', "running", false, "(none)"},
      {"d", "4", "stopped", "off", U'p', "stopped", true, "stopped"},
  };
  std::vector<Box> listed;
  for (const auto& c : cases) listed.push_back(MakeBox(c.name, "hetzner", c.id, c.state, c.power));
  hetzner_->listResult = listed;
  StartLoggedIn();
  auto& d = app_->dashboard();
  const std::uint64_t before = cloud::BeginRunMark();
  // The refreshes after the changes cannot list the cloud.
  hetzner_->listResult = std::unexpected(Error("down"));
  auto row = [&](const std::string& id) {
    for (size_t i = 0; i < d.boxes().size(); ++i)
      if (d.boxes()[i].ID == id) return static_cast<int>(i) + 1;
    return 0;
  };
  for (const auto& c : cases) {
    SelectRow(row(c.id));
    Press(c.key);
    Key(Event::Of(Key::Enter));  // Start, Stop or NUKE IT
  }
  const std::uint64_t after = cloud::BeginRunMark();
  std::vector<Box> kept;
  for (const auto& c : cases) {
    kept.push_back(MakeBox(c.name, "hetzner", c.id, c.keptState, c.keptState == "running" ? "on" : "off"));
    kept.back().ListedAt = c.readAfter ? after : before;
  }
  hetzner_->listResult = kept;
  for (int pass = 0; pass < 2; ++pass) {
    Press(U'f');
    for (const auto& c : cases) {
      const int at = row(c.id);
      EXPECT_EQ(at ? d.boxes()[static_cast<size_t>(at - 1)].State : "(none)", c.want) << c.name << " pass " << pass;
    }
  }
  // Read after the changes, the cloud's word again.
  for (auto& b : kept) b.ListedAt = 0;
  hetzner_->listResult = kept;
  Press(U'f');
  for (const auto& c : cases) EXPECT_EQ(d.boxes()[static_cast<size_t>(row(c.id) - 1)].State, c.keptState) << c.name;
}

// With a listing held, a rental fails and a second of the same name succeeds: the one new
// box is the second's, and the failed one's row goes.
TEST_F(AppTest, AFailedRentalNeverTakesAnotherRentalsBox) {
  StartLoggedIn();
  auto& d = app_->dashboard();
  const int lists = hetzner_->Count("list ");
  hetzner_->Close();
  d.RefreshBoxes();
  ASSERT_TRUE(Until([&] { return hetzner_->Count("list ") == lists + 1; }));
  const Box placeholder = MakeBox("twin", "hetzner", "provisioning-twin", "creating", "off");
  const BoxKey failed = d.AddProvisioningBox(placeholder);
  d.UpdateBoxState(failed, "unknown");
  d.RefreshBoxes();
  const BoxKey made = d.AddProvisioningBox(placeholder);
  hetzner_->listResult = std::vector<Box>{MakeBox("twin", "hetzner", "10", "starting", "off")};
  d.UpdateBoxState(made, "running");
  d.RefreshBoxes();
  hetzner_->Open();
  Settle();
  ASSERT_EQ(d.boxes().size(), 1u);
  EXPECT_EQ(d.boxes()[0].ID, "10");
  EXPECT_EQ(d.boxes()[0].State, "starting");  // read after the create returned
  app_->application().Draw();
  EXPECT_TRUE(screen_->Contains("Boxes: 1"));
}

// A created box reads what the cloud says of it: "pending" until a listing shows it (never
// "running" on the create's word), then the listing's word, read before the create returned
// or after it.
TEST_F(AppTest, ACreatedBoxReadsOnlyWhatAListingSaid) {
  StartLoggedIn();
  auto& d = app_->dashboard();
  const BoxKey key = d.AddProvisioningBox(MakeBox("new", "hetzner", "provisioning-new", "creating", "off"));
  hetzner_->listResult = std::vector<Box>{MakeBox("new", "hetzner", "10", "starting", "off")};
  const int lists = hetzner_->Count("list ");
  hetzner_->Close();
  d.RefreshBoxes();
  ASSERT_TRUE(Until([&] { return hetzner_->Count("list ") == lists + 1; }));
  d.UpdateBoxState(key, "running");
  ASSERT_EQ(d.boxes().size(), 1u);
  EXPECT_EQ(d.boxes()[0].State, "pending");
  EXPECT_EQ(d.boxes()[0].PowerState, "off");
  hetzner_->Open();
  Settle();
  ASSERT_EQ(d.boxes().size(), 1u);
  EXPECT_EQ(d.boxes()[0].ID, "10");
  EXPECT_EQ(d.boxes()[0].State, "starting");
  hetzner_->listResult = std::vector<Box>{MakeBox("new", "hetzner", "10", "running", "on")};
  Press(U'f');
  EXPECT_EQ(d.boxes()[0].State, "running");
}

// Two rentals of one name: a create that named its box is matched by that ID alone, in
// whatever order the boxes are listed, and the cursor follows each rental to its own box.
TEST_F(AppTest, ARentalWhoseCreateNamedItsBoxTakesThatBox) {
  StartLoggedIn();
  auto& d = app_->dashboard();
  const Box placeholder = MakeBox("twin", "hetzner", "provisioning-twin", "creating", "off");
  BoxKey first = d.AddProvisioningBox(placeholder);
  BoxKey second = d.AddProvisioningBox(placeholder);
  first.createdID = "11";
  second.createdID = "10";
  d.UpdateBoxState(first, "running");
  d.UpdateBoxState(second, "running");
  // Only the second's box is listed yet: the first keeps its placeholder.
  hetzner_->listResult = std::vector<Box>{MakeBox("twin", "hetzner", "10")};
  Press(U'f');
  ASSERT_EQ(d.boxes().size(), 2u);
  EXPECT_EQ(d.boxes()[0].ID, "10");
  EXPECT_EQ(d.boxes()[1].ID, "11");
  EXPECT_EQ(d.boxes()[1].State, "pending");
  SelectRow(2);
  hetzner_->listResult = std::vector<Box>{MakeBox("twin", "hetzner", "10"), MakeBox("twin", "hetzner", "11")};
  Press(U'f');
  ASSERT_EQ(d.boxes().size(), 2u);
  EXPECT_EQ(d.boxes()[static_cast<size_t>(d.boxTable()->GetSelection().first - 1)].ID, "11");
}

// A refused delete's notice, when closed, puts back the state from before the delete only
// when no listing read the box since the delete began; else the listing's row stays.
TEST_F(AppTest, ClosingARefusedDeletesNoticeKeepsWhatWasListedSince) {
  enum class Listed { Never, WhileDeleting, BehindTheNotice, KeptFromBefore };
  struct Case {
    std::string name;
    Listed when;
    std::vector<Box> listing;
    std::string want;  // "(none)": the row is gone
  } cases[] = {
      {"no listing since", Listed::Never, {}, "running"},
      {"stopped outside, listed behind the notice",
       Listed::BehindTheNotice,
       {MakeBox("web", "hetzner", "5", "stopped", "off")},
       "stopped"},
      {"stopped outside, listed while the delete ran",
       Listed::WhileDeleting,
       {MakeBox("web", "hetzner", "5", "stopped", "off")},
       "stopped"},
      {"deleted outside, listed behind the notice", Listed::BehindTheNotice, {}, "(none)"},
      {"a row kept from a listing before the delete",
       Listed::KeptFromBefore,
       {MakeBox("web", "hetzner", "5", "stopped", "off")},
       "running"},
  };
  StartLoggedIn();
  auto& d = app_->dashboard();
  auto& loop = app_->application();
  hetzner_->deleteResult = std::unexpected(Error("refused"));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "running", "on")};
    Press(U'f');
    ASSERT_EQ(d.boxes().size(), 1u);
    const std::uint64_t before = cloud::BeginRunMark();
    if (c.when == Listed::KeptFromBefore)
      for (auto& b : c.listing) b.ListedAt = before;
    if (c.when == Listed::WhileDeleting) hetzner_->HoldActions();
    SelectRow(1);
    Press(U'd');
    loop.Dispatch(Event::Of(Key::Enter));  // NUKE IT
    if (c.when == Listed::WhileDeleting) {
      ASSERT_TRUE(Until([&] { return hetzner_->Count("delete web 5") > 0; }));
      hetzner_->listResult = c.listing;
      const int lists = hetzner_->Count("list ");
      d.RefreshBoxes();
      ASSERT_TRUE(Until([&] { return hetzner_->Count("list ") > lists && sched_->Active() == 1; }));
      hetzner_->ReleaseActions();
    }
    Settle();
    ASSERT_TRUE(IsVisible("delete-error"));
    if (c.when == Listed::BehindTheNotice || c.when == Listed::KeptFromBefore) {
      hetzner_->listResult = c.listing;
      Press(U'f');
    }
    Key(Event::Of(Key::Enter));  // OK
    ASSERT_FALSE(app_->pages()->HasPage("delete-error"));
    EXPECT_EQ(d.boxes().empty() ? "(none)" : d.boxes()[0].State, c.want);
  }
}

// Every action that the cloud refuses leaves the row with the word of the newest listing that
// read the box since the action began (else the row from before it), and is followed by a
// fresh listing of its cloud, so a change made outside shows at once.
TEST_F(AppTest, ARefusedActionLeavesTheNewestListingsWord) {
  azure_ = std::make_shared<FakeProvider>("azure");
  hetzner_->usable = false;
  enum class Outside { Changed, Deleted, NotListed };
  struct Action {
    char32_t key;
    std::string call, notice;
    bool on;  // the box's power before
    std::string args = "";
  } actions[] = {
      {U'p', "poweron", "power-error", false},
      {U'p', "poweroff", "power-error", true},
      {U'm', "resize", "resize-error", true, " size-2"},
      {U'd', "delete", "delete-error", true},
  };
  StartLoggedIn();
  auto& d = app_->dashboard();
  auto& loop = app_->application();
  const Error refused("refused");
  azure_->powerResult = azure_->resizeResult = azure_->deleteResult = std::unexpected(refused);
  const std::string id = "/subscriptions/s/vm/web";
  auto state = [&] { return d.boxes().empty() ? std::string("(none)") : d.boxes()[0].State; };
  for (const auto& a : actions) {
    for (Outside outside : {Outside::Changed, Outside::Deleted, Outside::NotListed}) {
      SCOPED_TRACE(a.call + " " + std::to_string(static_cast<int>(outside)));
      const Box before = MakeBox("web", "azure", id, a.on ? "running" : "stopped", a.on ? "on" : "off");
      const Box changed = MakeBox("web", "azure", id, a.on ? "stopped" : "running", a.on ? "off" : "on");
      azure_->listResult = std::vector<Box>{before};
      Press(U'f');
      ASSERT_EQ(state(), before.State);
      SelectRow(1);
      azure_->HoldActions();
      Press(a.key);
      if (a.key == U'm') loop.Dispatch(Event::Of(Key::Tab));  // from the size to MUTATE
      loop.Dispatch(Event::Of(Key::Enter));
      ASSERT_TRUE(Until([&] { return azure_->Count(a.call + " web " + id + a.args) > 0; }));
      // Changed or deleted outside, and listed, while the action runs.
      const std::vector<Box> seen = outside == Outside::Changed ? std::vector<Box>{changed} : std::vector<Box>{};
      if (outside != Outside::NotListed) {
        azure_->listResult = seen;
        const int lists = azure_->Count("list sub-1");
        d.RefreshBoxes();
        ASSERT_TRUE(Until([&] { return azure_->Count("list sub-1") > lists && sched_->Active() == 1; }));
      }
      // The listing after the failure is held, and finds the box deleted when not listed before.
      azure_->listResult = seen;
      azure_->Close();
      const int lists = azure_->Count("list sub-1");
      azure_->ReleaseActions();
      ASSERT_TRUE(Until([&] { return IsVisible(a.notice) && azure_->Count("list sub-1") == lists + 1; }));
      if (a.key == U'd') {
        loop.Dispatch(Event::Of(Key::Enter));  // OK: the row stands again
        ASSERT_TRUE(Until([&] { return !app_->pages()->HasPage(a.notice); }));
      }
      EXPECT_EQ(state(), outside == Outside::Changed   ? changed.State
                         : outside == Outside::Deleted ? "(none)"
                                                       : before.State);
      azure_->Open();
      Settle();
      EXPECT_EQ(state(), outside == Outside::Changed ? changed.State : "(none)");
      if (app_->pages()->HasPage(a.notice)) Key(Event::Of(Key::Enter));
    }
  }
}

// The listing that follows a refused action waits for one of its cloud still under way: one
// listing of a cloud at a time, and one more once it ended.
TEST_F(AppTest, TheListingAfterARefusedActionWaitsForOneUnderWay) {
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "running", "on")};
  StartLoggedIn();
  const int lists = hetzner_->Count("list ");
  hetzner_->Close();
  app_->dashboard().RefreshBoxes();
  ASSERT_TRUE(Until([&] { return hetzner_->Count("list ") == lists + 1; }));
  hetzner_->powerResult = std::unexpected(Error("refused"));
  SelectRow(1);
  auto& loop = app_->application();
  loop.Dispatch(Event::Char(U'p'));
  loop.Dispatch(Event::Of(Key::Enter));  // Stop
  ASSERT_TRUE(Until([&] { return IsVisible("power-error") && sched_->Active() == 1; }));
  EXPECT_EQ(hetzner_->Count("list "), lists + 1);
  hetzner_->Open();
  Settle();
  EXPECT_EQ(hetzner_->Count("list "), lists + 2);
}

// A delete that took a whole group of the program's own (the question said so) shows the
// group's other boxes as being deleted at once, also over a listing read before it ended; a
// box of another group, a user's group or another cloud is left as it was.
TEST_F(AppTest, AGroupsDeleteMarksTheBoxesThatWentWithIt) {
  azure_ = std::make_shared<FakeProvider>("azure");
  aws_->usable = true;
  auto inGroup = [](std::string name, std::string cloud, std::string group, bool marked) {
    Box b = MakeBox(name, cloud, cloud + "-" + name);
    b.ResourceGroup = std::move(group);
    b.ResourceGroupMarked = marked;
    return b;
  };
  struct Case {
    std::string cloud, group;
    bool marked;
    std::string want;  // the other box's state
  } cases[] = {
      {"azure", "rg-web", true, "deleting"},
      {"azure", "users-rg", false, "running"},
      {"aws", "eu-central-1a", false, "running"},
      {"hetzner", "", false, "running"},
  };
  std::map<std::string, std::vector<Box>> listed;
  for (const auto& c : cases) {
    listed[c.cloud].push_back(inGroup(c.cloud + "-" + c.group + "-a", c.cloud, c.group, c.marked));
    listed[c.cloud].push_back(inGroup(c.cloud + "-" + c.group + "-b", c.cloud, c.group, c.marked));
  }
  listed["azure"].push_back(inGroup("azure-other", "azure", "rg-other", true));
  azure_->listResult = listed["azure"];
  aws_->listResult = listed["aws"];
  hetzner_->listResult = listed["hetzner"];
  StartLoggedIn();
  auto& d = app_->dashboard();
  auto find = [&](const std::string& name) -> const Box* {
    for (const auto& b : d.boxes())
      if (b.Name == name) return &b;
    return nullptr;
  };
  auto row = [&](const std::string& name) {
    for (size_t i = 0; i < d.boxes().size(); ++i)
      if (d.boxes()[i].Name == name) return static_cast<int>(i) + 1;
    return 0;
  };
  // A listing of Azure begun before the deletes is held until they ended.
  azure_->Close();
  const int lists = azure_->Count("list sub-1");
  d.RefreshBoxes();
  ASSERT_TRUE(Until([&] { return azure_->Count("list sub-1") == lists + 1; }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloud + " " + c.group);
    const std::string a = c.cloud + "-" + c.group + "-a", b = c.cloud + "-" + c.group + "-b";
    SelectRow(row(a));
    app_->application().Dispatch(Event::Char(U'd'));
    app_->application().Dispatch(Event::Of(Key::Enter));  // NUKE IT
    ASSERT_TRUE(Until([&] { return find(a) == nullptr; }));
    ASSERT_TRUE(find(b));
    EXPECT_EQ(find(b)->State, c.want);
  }
  EXPECT_EQ(find("azure-other")->State, "running");
  azure_->Open();
  Settle();
  ASSERT_TRUE(find("azure-rg-web-b"));
  EXPECT_EQ(find("azure-rg-web-b")->State, "deleting");
  EXPECT_EQ(find("azure-users-rg-b")->State, "running");
  // A listing begun after the delete is the cloud's word: the group is gone.
  std::erase_if(listed["azure"], [](const Box& b) { return b.ResourceGroup == "rg-web"; });
  azure_->listResult = listed["azure"];
  Press(U'f');
  EXPECT_EQ(find("azure-rg-web-b"), nullptr);
}

// When the bottom row goes, by the program's delete or at a listing, the cursor moves to the
// new last row, where the actions work on again.
TEST_F(AppTest, TheCursorMovesUpWhenTheBottomRowGoes) {
  const std::vector<Box> three = {MakeBox("a", "hetzner", "1"), MakeBox("b", "hetzner", "2"),
                                  MakeBox("c", "hetzner", "3")};
  struct Case {
    std::string name;
    bool deleted;  // else gone at a listing
  } cases[] = {{"deleted", true}, {"gone at the cloud", false}};
  StartLoggedIn();
  auto& d = app_->dashboard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hetzner_->listResult = three;
    Press(U'f');
    SelectRow(3);
    hetzner_->listResult = std::vector<Box>{three[0], three[1]};
    if (c.deleted) {
      Press(U'd');
      Key(Event::Of(Key::Enter));  // NUKE IT
    } else {
      Press(U'f');
    }
    ASSERT_EQ(d.boxes().size(), 2u);
    EXPECT_EQ(d.boxTable()->GetSelection().first, 2);
    Press(U'p');
    EXPECT_TRUE(screen_->Contains("Do you want to Stop b?"));
    Key(Event::Of(Key::Esc));
  }
}

// Two rentals of one name with a listing held: the first one's create is still running when
// the second's succeeds and its box is listed. The box is the second's; the first rental's
// failure marks only its own row, which goes at the next listing. So with a create that
// names its box and with one that does not.
TEST_F(AppTest, ARentalUnderWayNeverTakesAnotherRentalsBox) {
  azure_ = std::make_shared<FakeProvider>("azure");
  aws_->usable = true;
  struct Case {
    std::shared_ptr<FakeProvider> cloud;
    std::string sub;
    bool named;  // the create gave the new box's ID
  } cases[] = {
      {hetzner_, "", false},
      {hetzner_, "", true},
      {azure_, "sub-1", true},
      {aws_, "", true},
  };
  StartLoggedIn();
  auto& d = app_->dashboard();
  int n = 0;
  for (const auto& c : cases) {
    const std::string cloud = c.cloud->Cloud(), name = "twin" + std::to_string(++n), list = "list " + c.sub;
    SCOPED_TRACE(cloud + (c.named ? " named" : ""));
    auto rows = [&] {
      std::vector<std::string> out;
      for (const auto& b : d.boxes())
        if (b.Name == name) out.push_back(b.ID + " " + b.State);
      return out;
    };
    c.cloud->listResult = std::vector<Box>{};
    const int lists = c.cloud->Count(list);
    c.cloud->Close();
    d.RefreshBoxes();
    ASSERT_TRUE(Until([&] { return c.cloud->Count(list) == lists + 1; }));
    const Box placeholder = MakeBox(name, cloud, "provisioning-" + name, "creating", "off");
    const BoxKey first = d.AddProvisioningBox(placeholder);
    BoxKey second = d.AddProvisioningBox(placeholder);
    const std::string made = cloud + "-made";
    if (c.named) second.createdID = made;
    c.cloud->listResult = std::vector<Box>{MakeBox(name, cloud, made, "starting", "off")};
    d.UpdateBoxState(second, "running");  // created
    d.RefreshBoxes();
    c.cloud->Open();
    Settle();
    EXPECT_EQ(rows(), (std::vector<std::string>{made + " starting", first.id + " creating"}));
    d.UpdateBoxState(first, "unknown");  // the first create failed
    EXPECT_EQ(rows(), (std::vector<std::string>{made + " starting", first.id + " unknown"}));
    Press(U'f');
    EXPECT_EQ(rows(), (std::vector<std::string>{made + " starting"}));
  }
}

// A created box that listings begun after its create do not show keeps its row for a few of
// them, reading "pending", then the row goes with a line in the activity log. Its create's ID
// is the row's from the start, with the group the create used (none here): Power asks about it.
TEST_F(AppTest, ACreatedBoxNoListingShowsGoesAfterAFewListings) {
  aws_->usable = true;
  struct Case {
    std::shared_ptr<FakeProvider> cloud;
    std::string createdID;  // empty: the create named no box
  } cases[] = {{aws_, "i-0abc"}, {hetzner_, "42"}, {hetzner_, ""}};
  StartLoggedIn();
  auto& d = app_->dashboard();
  int n = 0;
  for (const auto& c : cases) {
    const std::string cloud = c.cloud->Cloud(), name = "lost" + std::to_string(++n);
    SCOPED_TRACE(cloud + " " + c.createdID);
    auto find = [&]() -> const Box* {
      for (const auto& b : d.boxes())
        if (b.Name == name) return &b;
      return nullptr;
    };
    Box placeholder = MakeBox(name, cloud, "provisioning-" + name, "creating", "off");
    placeholder.Region.ID = "eu-central-1";
    placeholder.ResourceGroup = "rg-" + name;
    BoxKey key = d.AddProvisioningBox(placeholder);
    key.createdID = c.createdID;
    // A listing begun before the create ended does not count.
    c.cloud->listResult = std::vector<Box>{};
    const int lists = c.cloud->Count("list ");
    c.cloud->Close();
    d.RefreshBoxes();
    ASSERT_TRUE(Until([&] { return c.cloud->Count("list ") == lists + 1; }));
    d.UpdateBoxState(key, "running");
    c.cloud->Open();
    Settle();
    ASSERT_TRUE(find());
    EXPECT_EQ(find()->State, "pending");
    if (!c.createdID.empty()) {
      EXPECT_EQ(find()->ID, c.createdID);
      EXPECT_TRUE(find()->ResourceGroup.empty());
      // Power asks about the new box, and its arguments name it.
      for (size_t i = 0; i < d.boxes().size(); ++i)
        if (d.boxes()[i].Name == name) SelectRow(static_cast<int>(i) + 1);
      Press(U'p');
      EXPECT_TRUE(screen_->Contains("Do you want to Start " + name + "?"));
      Key(Event::Of(Key::Esc));
    }
    for (int i = 1; i < 3; ++i) {
      Press(U'f');
      ASSERT_TRUE(find()) << "after listing " << i;
      EXPECT_EQ(find()->State, "pending");
    }
    Press(U'f');
    EXPECT_EQ(find(), nullptr);
    activitylog::Flush();
    std::ifstream log(activitylog::GetLogPath());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(name + " on " + cloud + " was not listed by 3 listings"), std::string::npos) << text;
  }
}

// An ID that a listing gives cased otherwise than the create's answer (Azure's group part)
// still names the created box: one row, the listing's.
TEST_F(AppTest, ACreatedBoxListedUnderADifferentlyCasedIDIsOneRow) {
  azure_ = std::make_shared<FakeProvider>("azure");
  hetzner_->usable = false;
  StartLoggedIn();
  auto& d = app_->dashboard();
  Box placeholder = MakeBox("web", "azure", "provisioning-web", "creating", "off");
  placeholder.ResourceGroup = "rg-web";
  BoxKey key = d.AddProvisioningBox(placeholder);
  key.createdID = "/subscriptions/s/resourceGroups/rg-web/providers/Microsoft.Compute/virtualMachines/web";
  d.UpdateBoxState(key, "running");
  Settle();
  azure_->listResult = std::vector<Box>{
      MakeBox("web", "azure", "/subscriptions/s/resourceGroups/RG-WEB/providers/Microsoft.Compute/virtualMachines/web",
              "running", "on")};
  Press(U'f');
  int rows = 0;
  for (const auto& b : d.boxes()) rows += b.Name == "web";
  EXPECT_EQ(rows, 1);
  ASSERT_FALSE(d.boxes().empty());
  EXPECT_EQ(d.boxes()[0].State, "running");
}

// A created box whose cloud cannot be listed (AWS refusing the region's listing) keeps the ID
// its create gave: Power and Delete reach that instance.
TEST_F(AppTest, ACreatedBoxActsByItsIDWhileItsCloudCannotBeListed) {
  aws_->usable = true;
  StartLoggedIn();
  auto& d = app_->dashboard();
  aws_->listResult = std::unexpected(Error("DescribeInstances refused"));
  BoxKey key = d.AddProvisioningBox(MakeBox("web", "aws", "provisioning-web", "creating", "off"));
  key.createdID = "i-0abc";
  d.UpdateBoxState(key, "running");
  for (int i = 0; i < 4; ++i) Press(U'f');
  ASSERT_EQ(d.boxes().size(), 1u);
  EXPECT_EQ(d.boxes()[0].ID, "i-0abc");
  EXPECT_EQ(d.boxes()[0].State, "pending");
  SelectRow(1);
  Press(U'p');
  Key(Event::Of(Key::Enter));  // Start
  EXPECT_EQ(aws_->Count("poweron web i-0abc"), 1);
  Press(U'd');
  Key(Event::Of(Key::Enter));  // NUKE IT
  EXPECT_EQ(aws_->Count("delete web i-0abc"), 1);
  EXPECT_TRUE(d.boxes().empty());
  Press(U'f');
  EXPECT_TRUE(d.boxes().empty());
}

// While an action on a box runs, another on that box is refused: doubled keys send nothing.
TEST_F(AppTest, OneActionPerBoxAtATime) {
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopped", "off")};
  StartLoggedIn();
  auto& loop = app_->application();
  hetzner_->HoldActions();
  SelectRow(1);
  loop.Dispatch(Event::Char(U'p'));
  loop.Dispatch(Event::Of(Key::Enter));  // Start
  ASSERT_TRUE(Until([&] { return hetzner_->Count("poweron web 5") == 1; }));
  EXPECT_EQ(app_->dashboard().boxes()[0].State, "starting");
  for (char32_t k : {U'p', U'd', U'm'}) {
    loop.Dispatch(Event::Char(k));
    loop.RunPendingFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(screen_->Contains("Start of web is still running.")) << static_cast<char>(k);
    loop.Dispatch(Event::Of(Key::Enter));
    loop.RunPendingFor(std::chrono::milliseconds(5));
  }
  hetzner_->ReleaseActions();
  Settle();
  EXPECT_EQ(hetzner_->Count("poweron web 5"), 1);
  EXPECT_EQ(hetzner_->Count("delete web 5"), 0);
  EXPECT_FALSE(app_->pages()->HasPage("action-notice"));
  // Once it ended, the next action may begin.
  Press(U'p');
  EXPECT_TRUE(screen_->Contains("Do you want to"));
}

// The cursor stays on its box when a rental's box takes the placeholder's place and a row
// above goes in the same listing.
TEST_F(AppTest, TheCursorStaysOnARentalsBox) {
  hetzner_->listResult = std::vector<Box>{MakeBox("a", "hetzner", "1")};
  StartLoggedIn();
  const BoxKey key = app_->dashboard().AddProvisioningBox(MakeBox("m", "hetzner", "provisioning-m", "creating", "off"));
  app_->dashboard().UpdateBoxState(key, "running");  // created
  SelectRow(2);                                      // m
  hetzner_->listResult = std::vector<Box>{MakeBox("m", "hetzner", "9")};
  Press(U'f');
  ASSERT_EQ(app_->dashboard().boxes().size(), 1u);
  EXPECT_EQ(app_->dashboard().boxTable()->GetSelection().first, 1);
}

TEST_F(AppTest, UnsupportedCloudFailsInTheDialog) {
  hetzner_->listResult = std::vector<Box>{MakeBox("odd", "linode", "9")};
  StartLoggedIn();
  SelectRow(1);
  Press(U'd');
  Key(Event::Of(Key::Enter));
  EXPECT_TRUE(screen_->Contains("unsupported cloud: linode"));
}

// Polls without running the loop's queue, as while the UI is suspended.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

TEST_F(AppTest, TicksWhileMergesWaitArePassedOverNotQueued) {
  aws_->usable = true;
  aws_->listResult = std::vector<Box>{MakeBox("a1", "aws", "i-1")};
  hetzner_->listResult = std::vector<Box>{MakeBox("h1", "hetzner", "7")};
  StartLoggedIn();
  const auto minute = std::chrono::milliseconds(std::chrono::seconds(60));
  auto periods = sched_->EveryPeriods();
  ASSERT_EQ(std::count(periods.begin(), periods.end(), minute), 1);
  int hetznerProbes = hetzner_->Count("probe"), awsProbes = aws_->Count("probe");

  // The loop runs nothing: both merges of the first tick wait.
  sched_->Tick(minute);
  ASSERT_TRUE(
      Eventually([&] { return hetzner_->Count("list ") == 2 && aws_->Count("list ") == 2 && sched_->Active() == 2; }));
  for (int i = 0; i < 3; ++i) {
    sched_->Tick(minute);
    ASSERT_TRUE(Eventually([&] { return sched_->Active() == 2; }));
  }
  EXPECT_EQ(hetzner_->Count("list "), 2);
  EXPECT_EQ(aws_->Count("list "), 2);
  EXPECT_EQ(hetzner_->Count("probe"), hetznerProbes + 1);
  EXPECT_EQ(aws_->Count("probe"), awsProbes + 1);
  EXPECT_EQ(app_->application().RunPending(), 2);  // one merge per provider, not four
  ASSERT_TRUE(Eventually([&] { return sched_->Active() == 0; }));

  // A hung tool holds back only its own provider.
  hetzner_->Close();
  for (int i = 1; i <= 2; ++i) {
    sched_->Tick(minute);
    // The aws list of this tick merged; only the hung list is left.
    ASSERT_TRUE(Eventually([&] {
      app_->application().RunPending();
      return aws_->Count("list ") == 2 + i && sched_->Active() == 1;
    }));
  }
  EXPECT_EQ(hetzner_->Count("list "), 3);
  EXPECT_EQ(aws_->Count("list "), 4);
  hetzner_->Open();
  Settle();
  sched_->Tick(minute);
  Settle();
  EXPECT_EQ(hetzner_->Count("list "), 4);
}

// Opens a provider's held probes after `after` unless the test opened them first, so a
// loop that waits on a probe fails the test instead of hanging it.
class ProbeWatchdog {
 public:
  ProbeWatchdog(std::shared_ptr<FakeProvider> p, std::chrono::milliseconds after)
      : thread_([p, after](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock l(m);
          cv.wait_for(l, stop, after, [] { return false; });
          p->ReleaseProbes();
        }) {}

 private:
  std::jthread thread_;
};

// Runs the loop's queue for `span`, as the loop does between keys.
void Pump(tui::Application& app, std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) app.RunPendingFor(std::chrono::milliseconds(5));
}

// The loop never waits for a sign-in check: while a refresh's probe is held, keys are
// served at once and a finished start shows its new state.
TEST_F(AppTest, HeldSignInChecksNeverHoldTheLoop) {
  hetzner_->listResult = std::vector<Box>{MakeBox("web", "hetzner", "5", "stopped", "off")};
  StartLoggedIn();
  auto& loop = app_->application();
  struct Case {
    const char* name;
    std::function<void()> prepare;  // before the probes are held
    Event trigger;
    const char* row;  // the box's row right after, or null
  } cases[] = {
      {"refresh key", {}, Event::Char(U'f'), nullptr},
      {"finished start",
       [&] {
         SelectRow(1);
         Press(U'p');
       },
       Event::Of(Key::Enter), "web|hetzner|fsn1|running|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare();
    const int probes = hetzner_->Count("probe"), lists = hetzner_->Count("list ");
    hetzner_->HoldProbes();
    {
      ProbeWatchdog dog(hetzner_, std::chrono::seconds(3));
      auto start = std::chrono::steady_clock::now();
      loop.Dispatch(c.trigger);
      Pump(loop, std::chrono::milliseconds(300));
      loop.Dispatch(Event::Char(U'h'));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      EXPECT_TRUE(IsVisible("help"));
      if (c.row) {
        EXPECT_TRUE(Row(1).starts_with(c.row)) << Row(1);
      }
      EXPECT_EQ(hetzner_->Count("probe"), probes + 1);
      EXPECT_EQ(hetzner_->Count("list "), lists);
      hetzner_->ReleaseProbes();
    }
    Settle();
    EXPECT_EQ(hetzner_->Count("list "), lists + 1);
    Key(Event::Of(Key::Esc));
  }
}

// The log-in's checks run with the splash still shown and the loop free; the dashboard then
// takes the splash's place in one frame, never an empty log-in page.
TEST_F(AppTest, LogInChecksRunBehindTheSplash) {
  StoreTheme("dark");
  hetzner_->HoldProbes();
  {
    ProbeWatchdog dog(hetzner_, std::chrono::seconds(3));
    Start();
    auto& loop = app_->application();
    ASSERT_TRUE(Eventually([&] { return hetzner_->Count("probe") == 1; }));  // begun with the splash
    sched_->FireAfters();
    auto start = std::chrono::steady_clock::now();
    Pump(loop, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(screen_->Contains("T A R N W I G"));
    EXPECT_EQ(app_->currentPage(), "");
    hetzner_->ReleaseProbes();
    const int frames = screen_->PresentCount();
    ASSERT_GT(loop.RunPendingFor(std::chrono::seconds(5)), 0);
    EXPECT_EQ(screen_->PresentCount(), frames + 1);
    EXPECT_TRUE(screen_->Contains("ACTIONS"));
    EXPECT_FALSE(screen_->Contains("T A R N W I G"));
    EXPECT_EQ(app_->currentPage(), "main");
  }
  Settle();
  EXPECT_EQ(hetzner_->Count("list "), 1);
}

TEST_F(AppTest, QuitWhileAListHangsEndsPromptly) {
  StartLoggedIn();
  hetzner_->Close();
  app_->application().Dispatch(Event::Char(U'f'));
  sched_->Settle(app_->application(), std::chrono::milliseconds(200));  // the list task is stuck
  EXPECT_EQ(sched_->Active(), 1);
  app_->application().Dispatch(Event::Ctrl('c'));
  EXPECT_TRUE(Stopped());
  hetzner_->Open();  // the tool answers after all: its merge finds the loop gone
  sched_->JoinAll();
  EXPECT_EQ(sched_->Active(), 0);
}

}  // namespace
}  // namespace tarnwig::ui
