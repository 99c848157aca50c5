/*
 * Tests for the market view, driven through the same launch path the app uses. Each test runs
 * against an in-memory database, a page stack on a 170x30 memory screen and fake cloud sources.
 * Offer lists are stored as JSON cache entries before the view opens. The tests then run queued
 * UI-loop steps with pumpUntil or pumpFor and send key and paste events, checking the visible
 * SKUs, the status line and the drawn screen. A shared promise acts as a gate that holds a fake
 * provider's answer, so the loading, progress and pending states can be seen before the fetch
 * ends.
 */
#include "internal/platform/tasks_testing.hpp"
#include "internal/ui/market/market_view.hpp"

#include <cstdlib>
#include <atomic>
#include <future>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/db/db.hpp"
#include "internal/ui/market/market_launch.hpp"
#include "internal/ui/market/offer_fetch_fakes.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {
namespace {

using namespace std::chrono_literals;
using models::Offer;
using tui::Event;
using tui::Key;

// Builds an offer with offerIn and sets the vCPU, RAM and hourly price that the sort keys and the
// CHIPS and RAM filters read; the tests use a price of 0 for an unpriced offer.
Offer priced(std::string cloud, std::string regionID, std::string sku, std::int64_t vcpu, double ram, double price) {
  Offer o = offerIn(std::move(cloud), std::move(regionID), std::move(sku));
  o.VCPU = vcpu;
  o.RAMGb = ram;
  o.PricePerHour = price;
  return o;
}

class MarketViewTest : public ::testing::Test {
 protected:
  // Both environment switches are cleared so that every test starts with no SPOT column and all
  // clouds; the "main" page gives onClose a page to switch back to, and each test gets its own
  // in-memory database, so cache entries never carry over between tests.
  void SetUp() override {
    useTheme("dark");
    unsetenv("TARNWIG_SHOW_SPOT");
    unsetenv("TARNWIG_MARKET_ONLY_GCP");
    app_.SetRoot(pages_);
    pages_->AddPage("main", tui::Box::New(), true, true);
    auto d = db::DB::New(":memory:");
    ASSERT_TRUE(d);
    db_ = *d;
  }

  // Stores the list as JSON under keys of the form cloud:offers:region, which the view's cache
  // step shows before any live answer arrives.
  void cache(const std::string& key, const std::vector<Offer>& offers) {
    ASSERT_TRUE(db_->SetCache(key, nlohmann::json(offers).dump()));
  }

  // Opens the view through launchMarket and counts closes and rent prompts; the Draw makes the
  // first render visible, since tests check "(loading offers...)" right after opening.
  std::shared_ptr<MarketView> open(cloud::Bindings sources) {
    MarketLaunch l;
    l.app = &app_;
    l.pages = pages_;
    l.db = db_;
    l.bindings = std::move(sources);
    l.onClose = [this] {
      ++closed_;
      pages_->SwitchToPage("main");
    };
    l.switchPage = [this](const std::string& name) { pages_->SwitchToPage(name); };
    l.promptRent = [this](const Offer& o) { rented_.push_back(o); };
    auto view = launchMarket(l);
    app_.Draw();
    return view;
  }

  // Runs queued screen steps until pred holds (or 10 s pass).
  template <class Pred>
  bool pumpUntil(Pred pred) {
    // At most 1000 rounds of up to 10 ms each, so about 10 s; the predicate is checked before each
    // round, so one that already holds runs no steps, and it is checked once more after the last
    // round.
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      app_.RunPendingFor(10ms);
    }
    return pred();
  }
  // Runs queued steps for the whole period even when nothing is queued, so that steps arriving
  // late still get their chance to land.
  void pumpFor(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) app_.RunPendingFor(10ms);
  }
  std::string status(const MarketView& v) { return v.currencyBar()->GetPlainText(); }
  void key(Event ev) { app_.Dispatch(ev); }
  // Sends one Char event per byte, so it is only meant for ASCII text.
  void type(std::string_view text) {
    for (char c : text) key(Event::Char(static_cast<unsigned char>(c)));
  }
  std::vector<std::string> skus(const MarketView& v) {
    std::vector<std::string> out;
    for (const Offer* o : v.visible()) out.push_back(o->ProviderSKU);
    return out;
  }

  std::shared_ptr<tui::MemoryScreen> screen_ = std::make_shared<tui::MemoryScreen>(170, 30);
  tui::Application app_{screen_};
  std::shared_ptr<tui::Pages> pages_ = tui::Pages::New();
  std::shared_ptr<db::DB> db_;
  int closed_ = 0;
  std::vector<Offer> rented_;
};

// A cached AWS row is shown first; the live GCP answer (two regions) does not replace it but waits
// as pending data until r applies it.
TEST_F(MarketViewTest, CachedThenPendingThenApplied) {
  cache("aws:offers:us-east-1", {priced("aws", "us-east-1", "t3.micro", 2, 1, 0.01)});
  auto gcp = std::make_shared<FakeOffers>();
  auto view = open({fakeSource("GCP", "gcp", {region("gcp", "us-east1"), region("gcp", "asia-northeast1")}, gcp)});
  EXPECT_TRUE(screen_->Contains("(loading offers...)"));
  EXPECT_NE(status(*view).find("Loading offers..."), std::string::npos);

  ASSERT_TRUE(pumpUntil([&] { return view->pendingCount() == 2; }));
  app_.Draw();
  // The cached row stays shown beside the notice.
  EXPECT_EQ(skus(*view), std::vector<std::string>{"t3.micro"});
  EXPECT_TRUE(screen_->Contains("Virginia (us-east-1)"));
  EXPECT_NE(status(*view).find("Data current as of"), std::string::npos);
  EXPECT_NE(status(*view).find("New data available (2 offers)   r  REFRESH"), std::string::npos);
  auto cachedAsOf = view->dataAsOf();

  // Focus starts on the table, and r applies the pending list at once: the checks follow with no
  // pumping, and the data time must not go back.
  key(Event::Char(U'r'));
  EXPECT_EQ(view->offerCount(), 2u);
  EXPECT_EQ(view->pendingCount(), 0u);
  EXPECT_GE(view->dataAsOf(), cachedAsOf);
  EXPECT_EQ(status(*view).find("New data available"), std::string::npos);
  EXPECT_TRUE(screen_->Contains("Tokyo (asia-northeast1)"));
}

TEST_F(MarketViewTest, LiveLoadingFillsTheTableAsResultsArrive) {
  // The slow region is another provider's: one provider's calls run one at a time, so a
  // slow region of the same one could be asked first and hold the other back.
  auto gcp = std::make_shared<FakeOffers>();
  auto aws = std::make_shared<FakeOffers>();
  // The gate holds only the AWS answer, so GCP's single offer can be seen arriving while the fetch
  // is still half done.
  std::promise<void> release;
  auto gate = release.get_future().share();
  gcp->answer = [](const std::string& r, bool) {
    return Result<std::vector<Offer>>(std::vector<Offer>{offerIn("gcp", r, "s-" + r)});
  };
  aws->answer = [gate](const std::string& r, bool) {
    gate.wait();
    return Result<std::vector<Offer>>(std::vector<Offer>{offerIn("aws", r, "s-" + r)});
  };
  auto view =
      open({fakeSource("GCP", "gcp", {region("gcp", "a")}, gcp), fakeSource("AWS", "aws", {region("aws", "b")}, aws)});
  // With nothing cached, live results go straight into the table instead of waiting as pending
  // data.
  ASSERT_TRUE(pumpUntil([&] { return view->offerCount() == 1; }));
  EXPECT_NE(status(*view).find("Loading offers... 1/2 regions, 1 offers so far"), std::string::npos);
  release.set_value();
  // Once AWS answers, the finished fetch marks the data current with both offers shown and none
  // pending.
  ASSERT_TRUE(pumpUntil([&] { return status(*view).find("Data current as of") != std::string::npos; }));
  EXPECT_EQ(view->offerCount(), 2u);
  EXPECT_EQ(view->pendingCount(), 0u);
}

// A provider error keeps the cached row and its data time, and the status line reports the
// failure.
TEST_F(MarketViewTest, FailedFetchKeepsTheShownOffersAndSaysSo) {
  cache("aws:offers:us-east-1", {priced("aws", "us-east-1", "t3.micro", 2, 1, 0.01)});
  auto gcp = std::make_shared<FakeOffers>();
  gcp->answer = [](const std::string&, bool) { return Result<std::vector<Offer>>(std::unexpected(Error("down"))); };
  auto view = open({fakeSource("GCP", "gcp", {region("gcp", "a")}, gcp)});
  ASSERT_TRUE(pumpUntil([&] { return status(*view).find("fetch failed") != std::string::npos; }));
  EXPECT_EQ(skus(*view), std::vector<std::string>{"t3.micro"});
  EXPECT_NE(status(*view).find("Data current as of"), std::string::npos);
}

// No sources at all: the fetch ends with an empty list, which is shown as the data and not
// reported as a failure.
TEST_F(MarketViewTest, EmptyAnswerReplacesCachedOffers) {
  cache("aws:offers:us-east-1", {priced("aws", "us-east-1", "t3.micro", 2, 1, 0.01)});
  auto view = open({});
  // The data time must be set as well, so the check cannot pass before any data step has run.
  ASSERT_TRUE(pumpUntil([&] { return view->offerCount() == 0 && view->dataAsOf() != models::TimePoint{}; }));
  app_.Draw();
  EXPECT_TRUE(screen_->Contains("(no offers found)"));
  EXPECT_EQ(status(*view).find("failed"), std::string::npos);
}

// With nothing cached, a market whose first fetch gets no offers shows the empty table
// and the reason; so does a filter typed before any offer arrived.
TEST_F(MarketViewTest, NoOffersYetShowsTheEmptyTable) {
  const std::string kFailed = "Offer fetch failed: no provider answered";
  struct Case {
    const char* name;
    bool regionsFail;   // else every region's offers fail
    const char* typed;  // typed into FIND before the fetch ends
  } cases[] = {
      {"regions list fails", true, ""},
      {"every region fails", false, ""},
      {"filter before any offer", false, "x"},
  };
  // Each case opens a fresh view; the gate holds every offer answer, so a typed filter runs while
  // no offer has arrived yet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto offers = std::make_shared<FakeOffers>();
    std::promise<void> release;
    auto gate = release.get_future().share();
    offers->answer = [gate](const std::string&, bool) {
      gate.wait();
      return Result<std::vector<Offer>>(std::unexpected(Error("down")));
    };
    auto src = fakeSource("Vultr", "vultr", {region("vultr", "ewr")}, offers);
    if (c.regionsFail)
      src->getRegions = [] { return Result<std::vector<models::Region>>(std::unexpected(Error("down"))); };
    auto view = open({src});
    // A filter typed before any data turns the loading text into the empty-table text.
    if (*c.typed) {
      key(Event::Char(U'/'));
      type(c.typed);
      app_.Draw();
      EXPECT_TRUE(screen_->Contains("(no offers found)"));
    }
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return status(*view).find(kFailed) != std::string::npos; }));
    app_.Draw();
    EXPECT_TRUE(screen_->Contains("(no offers found)"));
    EXPECT_TRUE(screen_->Contains("$/HR ↑"));  // the header row stays
    EXPECT_TRUE(view->visible().empty());
  }
}

// The filter bar on narrow screens: the fixed fields give way so that FIND keeps room and
// every filter stays in view; at full width they keep their sizes.
TEST_F(MarketViewTest, FilterBarFitsNarrowScreens) {
  // With no sources the fetch ends quickly; the test waits for it so the layout is measured in a
  // finished state.
  auto view = open({});
  ASSERT_TRUE(pumpUntil([&] { return view->dataAsOf() != models::TimePoint{}; }));
  struct Case {
    int width;
    std::vector<int> want;  // GEO, FIND, CLOUD, PERF, ARCH, CHIPS, RAM
  } cases[] = {
      {80, {9, 14, 13, 14, 8, 9, 7}},
      {100, {18, 14, 14, 15, 11, 12, 10}},
      {170, {26, 66, 14, 16, 14, 14, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    screen_->Resize(c.width, 24);
    app_.Draw();
    std::vector<int> got;
    for (const tui::WidgetPtr& w : std::initializer_list<tui::WidgetPtr>{
             view->geoDropdown(), view->search(), view->cloudDropdown(), view->perfDropdown(), view->archDropdown(),
             view->vcpuRange(), view->ramRange()})
      got.push_back(w->GetRect().width);
    EXPECT_EQ(got, c.want);
    std::string bar = screen_->Line(0);
    for (const char* label : {"GEO All", "FIND search...", "CLOUD All", "PERF All", "ARCH All", "CHIPS 1-2", "RAM 2-4"})
      EXPECT_NE(bar.find(label), std::string::npos) << label << " in " << bar;
  }
  screen_->Resize(80, 24);
  key(Event::Char(U'/'));
  type("virginia");
  EXPECT_TRUE(screen_->Contains("FIND virginia"));
}

class MarketKeysTest : public MarketViewTest {
 protected:
  // Four cached offers across two clouds; the held GCP answer (one offer) stays pending, so the
  // cached rows are what the key tests act on and r would still change the list.
  void SetUp() override {
    MarketViewTest::SetUp();
    cache("aws:offers:us-east-1",
          {priced("aws", "us-east-1", "t3.micro", 2, 1, 0.02), priced("aws", "us-east-1", "m5.large", 2, 8, 0),
           priced("aws", "us-east-1", "c5.xlarge", 4, 8, 0.17)});
    cache("hetzner:offers:fsn1", {priced("hetzner", "fsn1", "cx22", 2, 4, 0.006)});
    // The live fetch's answer waits as pending data, so the cached rows stay shown.
    view_ = open({fakeSource("GCP", "gcp", {region("gcp", "us-east1")}, std::make_shared<FakeOffers>())});
    ASSERT_TRUE(pumpUntil([&] { return view_->pendingCount() == 1; }));
  }
  std::shared_ptr<MarketView> view_;
};

// At 80x24 every filter label stands apart from the field before it, whatever that field
// holds (a chosen label cut short, typed text filling it, the focus on it), and the frame
// title keeps its sort note whole.
TEST_F(MarketKeysTest, EightyColumnsKeepLabelsApartAndTheSortNote) {
  screen_->Resize(80, 24);
  // Each label must follow a space, so no field's content runs into the next label.
  auto barAt80 = [&] {
    app_.Draw();
    const std::string bar = screen_->Line(0);
    for (const char* label : {"FIND ", "CLOUD ", "PERF ", "ARCH ", "CHIPS ", "RAM "}) {
      const std::size_t at = bar.find(label);
      EXPECT_TRUE(at != std::string::npos && at > 0 && bar[at - 1] == ' ') << label << "in \"" << bar << '"';
    }
    return bar;
  };
  EXPECT_EQ(barAt80(), "GEO All   FIND search... CLOUD All     PERF All       ARCH All CHIPS 1-2 RAM 2-4");

  // Scans every GEO option and keeps the last one longer than five characters, which is longer
  // than the room GEO has at 80 columns (9 wide, including the label).
  int longest = 0;
  for (int i = 1; i < view_->geoDropdown()->GetOptionCount(); ++i) {
    view_->geoDropdown()->SetCurrentOption(i);
    if (view_->geoDropdown()->GetCurrentOption().second.size() > 5) longest = i;
  }
  ASSERT_GT(longest, 0) << "no GEO label longer than GEO's room at 80 columns";
  view_->geoDropdown()->SetCurrentOption(longest);
  // Focus on ARCH and CHIPS text longer than its field test the other two cases at once: a focused
  // field and an overfull one.
  app_.SetFocus(view_->archDropdown());
  view_->vcpuRange()->SetText("12-3456");
  barAt80();

  struct Case {
    const char* keys;
    const char* note;
  } cases[] = {{"", "sort=PRICE↑)"}, {"S", "sort=PRICE↓)"}, {"Ss", "sort=PERF↑)"}, {"s", "sort=CLOUD↑)"}};
  // The cases run in order on the same view, so the keys add up: "Ss" starts from PRICE↓, the S
  // turns it back to ascending and the s moves on to PERF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    app_.SetFocus(view_->table());
    for (const char* k = c.keys; *k; ++k) key(Event::Char(static_cast<unsigned char>(*k)));
    app_.Draw();
    const std::string frameTop = screen_->Line(2);
    EXPECT_NE(frameTop.find(std::string(c.note) + " "), std::string::npos) << frameTop;
    EXPECT_NE(frameTop.find("MARKET  ("), std::string::npos) << frameTop;
    EXPECT_NE(frameTop.find("| Esc back | sort="), std::string::npos) << frameTop;
  }
  screen_->Resize(170, 30);
  app_.Draw();
  EXPECT_TRUE(
      screen_->Contains(" MARKET  (Tab focus | / search | l table | s sort | S reverse | Esc back | sort=CLOUD↑) "));
}

// The table is the start of the focus ring: Backtab wraps to RAM, the last filter, and Tab wraps
// back.
TEST_F(MarketKeysTest, FocusRingAndLettersInFields) {
  EXPECT_EQ(app_.GetFocus(), view_->table());
  key(Event::Of(Key::Backtab));
  EXPECT_EQ(app_.GetFocus(), view_->ramRange());
  key(Event::Of(Key::Tab));
  EXPECT_EQ(app_.GetFocus(), view_->table());

  key(Event::Char(U'/'));
  EXPECT_EQ(app_.GetFocus(), view_->search());
  // Leaving the table sets its border to the panel colour; a focused table uses the accent colour
  // instead.
  EXPECT_EQ(view_->table()->GetBorderColor(), GetTheme().PanelBorder);
  type("fr");  // letters the page would otherwise take
  EXPECT_EQ(view_->search()->GetText(), "fr");
  // One offer still pending shows that the typed r went into FIND and was not taken as the refresh
  // key.
  EXPECT_EQ(view_->pendingCount(), 1u);  // "r" was typed, not applied

  key(Event::Char(U'l'));  // typed, not "focus the table"
  EXPECT_EQ(view_->search()->GetText(), "frl");
  // Esc closes the market even while FIND has focus.
  key(Event::Of(Key::Esc));
  EXPECT_EQ(closed_, 1);
}

TEST_F(MarketKeysTest, PasteGoesIntoFindAsTextAndIsNoKeysOnTheTable) {
  // On the table a pasted line rents nothing and moves nothing.
  ASSERT_EQ(app_.GetFocus(), view_->table());
  // As separate keys this paste would focus FIND, then the table, then rent the selected row.
  key(Event::Pasted("/l\n"));
  EXPECT_TRUE(rented_.empty());
  EXPECT_EQ(app_.GetFocus(), view_->table());
  // In FIND it is the search text, its line end gone; the letters are no page keys.
  key(Event::Char(U'/'));
  key(Event::Pasted("cx2\n"));
  EXPECT_EQ(view_->search()->GetText(), "cx2");
  EXPECT_EQ(app_.GetFocus(), view_->search());
  EXPECT_EQ(skus(*view_), std::vector<std::string>{"cx22"});
  EXPECT_TRUE(rented_.empty());
  // A control the screen drops is not searched for either: what FIND shows is its text.
  key(Event::Pasted("\u202C2"));
  key(Event::Char(U'\u2066'));
  // The controls are dropped, and the "2" pasted after the first one lands, giving "cx22".
  EXPECT_EQ(view_->search()->GetText(), "cx22");
  EXPECT_EQ(skus(*view_), std::vector<std::string>{"cx22"});
}

TEST_F(MarketKeysTest, LettersActOnADropDown) {
  key(Event::Of(Key::Tab));
  EXPECT_EQ(app_.GetFocus(), view_->geoDropdown());
  key(Event::Char(U'l'));
  EXPECT_EQ(app_.GetFocus(), view_->table());
  // Ring index 0 is the table.
  EXPECT_EQ(view_->focusIdx(), 0);
  EXPECT_EQ(view_->table()->GetBorderColor(), GetTheme().AccentColor);
}

TEST_F(MarketKeysTest, SortKeysTitleAndUnpricedLast) {
  // Ascending price: 0.006, 0.02, 0.17, and then the unpriced m5.large; descending reverses the
  // whole order, so the unpriced row comes first.
  EXPECT_EQ(skus(*view_), (std::vector<std::string>{"cx22", "t3.micro", "c5.xlarge", "m5.large"}));
  EXPECT_NE(view_->table()->GetTitle().find("sort=PRICE↑"), std::string::npos);
  app_.Draw();
  EXPECT_TRUE(screen_->Contains("$/HR ↑"));
  key(Event::Char(U'S'));
  EXPECT_EQ(skus(*view_), (std::vector<std::string>{"m5.large", "c5.xlarge", "t3.micro", "cx22"}));
  EXPECT_NE(view_->table()->GetTitle().find("sort=PRICE↓"), std::string::npos);
  key(Event::Char(U'S'));
  // After the second S the order is ascending again; six presses of s bring the key back to PRICE,
  // and two more reach PERF and then CLOUD.
  for (int i = 0; i < 6; ++i) key(Event::Char(U's'));
  EXPECT_EQ(view_->sortBy(), SortPRICE);
  key(Event::Char(U's'));  // PERF
  key(Event::Char(U's'));  // CLOUD
  EXPECT_EQ(view_->sortBy(), SortCLOUD);
  app_.Draw();
  EXPECT_TRUE(screen_->Contains("CLOUD ↑"));
  // Under CLOUD ascending, the hetzner row sorts after the aws rows.
  EXPECT_EQ(skus(*view_).back(), "cx22");
}

TEST_F(MarketKeysTest, FiltersNarrowAndResetTheSelection) {
  key(Event::Char(U'/'));
  // The search ignores case and the surrounding spaces and matches the region label "Virginia
  // (us-east-1)"; selection row 1 is the first data row, because row 0 is the header.
  type("  VIRGINIA ");
  EXPECT_EQ(skus(*view_).size(), 3u);
  EXPECT_EQ(view_->table()->GetSelection().first, 1);
  // Eleven backspaces clear the eleven typed characters.
  for (int i = 0; i < 11; ++i) key(Event::Of(Key::Backspace));
  for (int i = 0; i < 4; ++i) key(Event::Of(Key::Tab));  // FIND -> CLOUD, PERF, ARCH, CHIPS
  EXPECT_EQ(app_.GetFocus(), view_->vcpuRange());
  // Only c5.xlarge has 4 vCPUs; "40" then matches nothing, and the selection falls back to the
  // header row.
  type("4");
  EXPECT_EQ(skus(*view_), std::vector<std::string>{"c5.xlarge"});
  type("0");  // "40": nothing
  app_.Draw();
  EXPECT_TRUE(view_->visible().empty());
  EXPECT_TRUE(screen_->Contains("(no offers found)"));
  EXPECT_EQ(view_->table()->GetSelection().first, 0);
}

TEST_F(MarketKeysTest, GeoChoiceSurvivesANewListByExactLabel) {
  auto& geo = *view_->geoDropdown();
  int amsterdam = -1;
  // Visits every option and remembers the index of the one labelled Amsterdam.
  for (int i = 0; i < geo.GetOptionCount(); ++i) {
    geo.SetCurrentOption(i);
    if (geo.GetCurrentOption().second == "Amsterdam") amsterdam = i;
  }
  ASSERT_GE(amsterdam, 0);
  geo.SetCurrentOption(amsterdam);
  EXPECT_EQ(skus(*view_), std::vector<std::string>{"cx22"});
  // Rebuilding the options keeps the GEO choice by its exact label, and the filter on it still
  // shows only cx22.
  view_->BuildClusters();
  view_->SetGeoOptions();
  EXPECT_EQ(geo.GetCurrentOption().second, "Amsterdam");
  EXPECT_EQ(skus(*view_), std::vector<std::string>{"cx22"});
}

TEST_F(MarketKeysTest, OpenGeoListClosesWhenNewDataReplacesItsOptions) {
  key(Event::Of(Key::Tab));
  ASSERT_EQ(app_.GetFocus(), view_->geoDropdown());
  key(Event::Of(Key::Enter));
  ASSERT_TRUE(view_->geoDropdown()->IsOpen());
  key(Event::Of(Key::Down));
  // The first Enter opens the list, Down and Enter pick a label, and the last Enter reopens the
  // list before the data step.
  key(Event::Of(Key::Enter));  // the first label after "All"
  std::string chosen = view_->geoDropdown()->GetCurrentOption().second;
  ASSERT_NE(chosen, "All");
  key(Event::Of(Key::Enter));
  ASSERT_TRUE(view_->geoDropdown()->IsOpen());
  // A data step replaces the options under the open list.
  view_->BuildClusters();
  view_->SetGeoOptions();
  auto& geo = *view_->geoDropdown();
  // Replacing the options closes the open list, keeps the chosen label and leaves an index inside
  // the new option count.
  EXPECT_FALSE(geo.IsOpen());
  EXPECT_EQ(geo.GetCurrentOption().second, chosen);
  EXPECT_GE(geo.GetCurrentOption().first, 0);
  EXPECT_LT(geo.GetCurrentOption().first, geo.GetOptionCount());
  key(Event::Of(Key::Down));  // a key after the change reaches a valid list
  EXPECT_LT(geo.GetCurrentOption().first, geo.GetOptionCount());
}

TEST_F(MarketKeysTest, EnterRentsOnlyAShownRow) {
  // The first data row is cx22, the cheapest offer; selecting row 0, the header, makes Enter rent
  // nothing.
  key(Event::Of(Key::Enter));
  ASSERT_EQ(rented_.size(), 1u);
  EXPECT_EQ(rented_[0].ProviderSKU, "cx22");
  view_->table()->Select(0, 0);
  key(Event::Of(Key::Enter));
  EXPECT_EQ(rented_.size(), 1u);
  // The loading render of an overlapping fetch clears the rows that Enter could reach.
  std::atomic<bool> done{false};
  // ShowLiveLoading queues its render on the loop and waits for it, so it runs on another thread
  // while this thread pumps the loop; calling it here would wait on a loop that nothing is
  // running.
  std::thread step([&] {
    view_->ShowLiveLoading();
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  step.join();
  view_->table()->Select(1, 0);
  // After the loading render, row 1 holds no offer, so Enter rents nothing.
  key(Event::Of(Key::Enter));
  EXPECT_EQ(rented_.size(), 1u);
  EXPECT_TRUE(screen_->Contains("(loading offers...)"));
}

TEST_F(MarketKeysTest, SpotColumnAndPriceColours) {
  // The SPOT switch is read when the table is rendered, and it is cleared right after so later
  // steps in this test see the default.
  setenv("TARNWIG_SHOW_SPOT", "1", 1);
  view_->ApplyFiltersAndRender();
  app_.Draw();
  unsetenv("TARNWIG_SHOW_SPOT");
  auto spot = screen_->Find("SPOT");
  ASSERT_TRUE(spot);
  std::string header = screen_->Line(spot->second);
  auto price = header.find("$/HR ↑"), at = header.find("SPOT"), perf = header.find("PERF");
  EXPECT_LT(price, at);
  EXPECT_LT(at, perf);
  EXPECT_NE(perf, std::string::npos);
  // $0.020 is t3.micro's price in the second data row; the selection sits on the first data row,
  // so this cell's colour is the price colour alone.
  auto cell = screen_->Find("$0.020");  // row 2, not under the selection
  ASSERT_TRUE(cell);
  EXPECT_EQ(screen_->StyleAt(cell->first, cell->second).fg, GetTheme().SuccessColor);
}

TEST_F(MarketViewTest, ReopeningReplacesThePageAndDropsTheOldView) {
  auto gcp = std::make_shared<FakeOffers>();
  std::promise<void> release;
  auto gate = release.get_future().share();
  gcp->answer = [gate](const std::string& r, bool) {
    gate.wait();
    return Result<std::vector<Offer>>(std::vector<Offer>{offerIn("gcp", r, "old")});
  };
  auto first = open({fakeSource("GCP", "gcp", {region("gcp", "a")}, gcp)});
  // The second launch reuses the "market" page name, so the stack keeps one market page, and the
  // new view starts at the default sort.
  auto second = open({});
  EXPECT_EQ(pages_->GetPageNames(), (std::vector<std::string>{"main", "market"}));
  EXPECT_EQ(second->sortBy(), SortPRICE);
  release.set_value();
  // The fetch posts to the loop before it asks the provider, so the loop must keep running
  // while we wait for the answer.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       gcp->Finished() < 1 && std::chrono::steady_clock::now() < until;)
    pumpFor(10ms);
  ASSERT_EQ(gcp->Finished(), 1u);
  // The old view was dropped, so the answer its fetch gets changes nothing and it keeps zero
  // offers.
  pumpFor(300ms);  // nothing the old fetch queues changes the old view
  EXPECT_EQ(first->offerCount(), 0u);
}

}  // namespace
}  // namespace tarnwig::ui

namespace tarnwig::ui {
namespace {

// The screen sorts and filters on compact columns; it must give the order and the rows of
// the plain comparison and filter rule.
TEST_F(MarketViewTest, TableOrderMatchesTheComparisonForEveryKey) {
  // 300 synthetic offers: every fourth one is unpriced, every fifth is dedicated, and SKUs repeat
  // from s0 to s12, so ties are common and the view's order must match a stable sort.
  std::vector<Offer> offers;
  const char* clouds[] = {"aws", "gcp", "hetzner"};
  const char* regions[] = {"us-east-1", "fsn1", "asia-northeast1", "nowhere"};
  for (int i = 0; i < 300; ++i) {
    Offer o = priced(clouds[i % 3], regions[(i / 3) % 4], "s" + std::to_string((i * 7) % 13), 1 + (i * 5) % 4,
                     0.5 * (1 + (i * 3) % 5), (i % 4) ? 0.01 * ((i * 11) % 6) : 0);
    o.Perf = (i % 5) ? "shared" : "dedicated";
    offers.push_back(o);
  }
  // Manual task pool with running off, no database and no sources: no background step runs, so
  // ShowOffers is the only data feed; Show has to come first because it builds the widgets.
  MarketDeps deps;
  deps.app = &app_;
  deps.tasks = std::make_shared<platform::ManualTaskPool>(/*runsTasks=*/false);
  auto view = NewMarketView(std::move(deps));
  pages_->AddPage("market", view->Show(), true, true);
  OfferList list;
  list.Append(std::make_shared<const std::vector<Offer>>(offers));
  view->ShowOffers(list, models::TimePoint{} + 1h);
  std::vector<OfferKeys> keys;
  // The keys use the view's own region labels, so the reference filters and sorts on the same text
  // as the view.
  for (const auto& o : offers) keys.push_back(makeOfferKeys(o, view->regionLabel(o.Region)));
  // The reference: a stable sort with the comparison (its arguments swapped when
  // descending), then the filter rule.
  auto expected = [&](MarketSort key, bool desc, const MarketFilters& f) {
    std::vector<std::size_t> idx(offers.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      // Descending swaps the arguments instead of reversing the result, so tied offers keep their
      // input order in both directions; descending is therefore not the ascending list read
      // backwards.
      return desc ? offerLess(key, offers[b], keys[b], offers[a], keys[a])
                  : offerLess(key, offers[a], keys[a], offers[b], keys[b]);
    });
    std::vector<const Offer*> out;
    for (std::size_t i : idx)
      if (passesFilters(f, offers[i], keys[i])) out.push_back(&(*list.chunks[0])[i]);
    return out;
  };
  for (std::string find : {"", "S1", "east", "tokyo s", "3 "}) {
    view->search()->SetText(find);
    view->ApplyFiltersAndRender();
    auto f = makeFilters("All", "All", "All", "All", find, "", "");
    // Each step checks ascending and then descending, pressing S after each; the second S returns
    // to ascending before s moves to the next key, so kMarketSortCount steps cover every key.
    for (int step = 0; step < kMarketSortCount; ++step) {
      for (bool desc : {false, true}) {
        ASSERT_EQ(view->sortDesc(), desc);
        ASSERT_EQ(view->visible(), expected(view->sortBy(), desc, f))
            << sortName(view->sortBy()) << (desc ? " desc" : " asc") << " find '" << find << "'";
        app_.Dispatch(Event::Char(U'S'));
      }
      app_.Dispatch(Event::Char(U's'));
    }
  }
}

}  // namespace
}  // namespace tarnwig::ui
