// The market with 100 000 offers: reading the cache, showing it, a keystroke in FIND, a
// sort key and one live-loading step (a list one region longer).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "internal/db/db.hpp"
#include "internal/tui/tui.hpp"
#include "internal/ui/market_view.hpp"
#include "internal/ui/theme.hpp"

namespace {

using namespace tarnwig;
using models::Offer;

constexpr int kRegions = 200;
constexpr int kPerRegion = 500;

const char* const kClouds[] = {"aws", "gcp", "azure", "hetzner", "vultr"};

std::vector<Offer> regionOffers(int r) {
  std::vector<Offer> out;
  out.reserve(kPerRegion);
  std::string cloud = kClouds[r % 5];
  for (int i = 0; i < kPerRegion; ++i) {
    Offer o;
    o.Cloud = cloud;
    o.Region.Cloud = cloud;
    o.Region.ID = "region-" + std::to_string(r);
    o.Region.Latitude = (r * 7) % 120 - 60;
    o.Region.Longitude = (r * 13) % 340 - 170;
    o.ProviderSKU = "size-" + std::to_string(i % 97) + "." + std::to_string(i);
    o.VCPU = 1 + i % 64;
    o.RAMGb = 0.5 * (1 + i % 128);
    o.PricePerHour = (i % 11 == 0) ? 0 : 0.001 * (1 + (i * 37) % 5000);
    o.Arch = i % 3 ? "x86" : "arm";
    o.Perf = i % 2 ? "shared" : "dedicated";
    out.push_back(std::move(o));
  }
  return out;
}

ui::OfferList bigList(int regions) {
  ui::OfferList list;
  for (int r = 0; r < regions; ++r) list.Append(std::make_shared<const std::vector<Offer>>(regionOffers(r)));
  return list;
}

struct Screen {
  std::shared_ptr<tui::MemoryScreen> screen = std::make_shared<tui::MemoryScreen>(200, 60);
  tui::Application app{screen};
  std::shared_ptr<tui::Pages> pages = tui::Pages::New();
  std::shared_ptr<ui::MarketView> view;

  Screen() {
    ui::useTheme("dark");
    ui::MarketDeps deps;
    deps.app = &app;
    deps.spawn = [](std::function<void()>) {};  // no background fetch
    view = ui::NewMarketView(std::move(deps));
    pages->AddPage("market", view->Show(), true, true);
    app.SetRoot(pages);
    app.Draw();
  }
};

void BM_ReadCachedOffers(benchmark::State& state) {
  auto db = *db::DB::New(":memory:");
  for (int r = 0; r < kRegions; ++r)
    (void)db->SetCache("x:offers:region-" + std::to_string(r), nlohmann::json(regionOffers(r)).dump());
  for (auto _ : state) {
    auto got = ui::readCachedOffers(db.get());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_ReadCachedOffers)->Unit(benchmark::kMillisecond);

// The UI-loop part of opening: the cached list shown and drawn.
void BM_ShowCachedTable(benchmark::State& state) {
  Screen s;
  auto list = bigList(kRegions);
  for (auto _ : state) {
    // Fresh chunks each time, as a new opening has nothing worked out yet.
    state.PauseTiming();
    ui::OfferList copy;
    for (const auto& c : list.chunks) copy.Append(std::make_shared<const std::vector<Offer>>(*c));
    state.ResumeTiming();
    s.view->showOffers(std::move(copy), models::TimePoint{} + std::chrono::hours(1));
    s.app.Draw();
  }
}
BENCHMARK(BM_ShowCachedTable)->Unit(benchmark::kMillisecond);

void BM_FindKeystroke(benchmark::State& state) {
  Screen s;
  s.view->showOffers(bigList(kRegions), models::TimePoint{} + std::chrono::hours(1));
  s.app.Dispatch(tui::Event::Char(U'/'));
  bool typed = false;
  for (auto _ : state) {
    s.app.Dispatch(typed ? tui::Event::Of(tui::Key::Backspace) : tui::Event::Char(U'9'));
    typed = !typed;
  }
}
BENCHMARK(BM_FindKeystroke)->Unit(benchmark::kMillisecond);

void BM_SortKey(benchmark::State& state) {
  Screen s;
  s.view->showOffers(bigList(kRegions), models::TimePoint{} + std::chrono::hours(1));
  for (auto _ : state) s.app.Dispatch(tui::Event::Char(U's'));
}
BENCHMARK(BM_SortKey)->Unit(benchmark::kMillisecond);

void BM_SortReverse(benchmark::State& state) {
  Screen s;
  s.view->showOffers(bigList(kRegions), models::TimePoint{} + std::chrono::hours(1));
  for (auto _ : state) s.app.Dispatch(tui::Event::Char(U'S'));
}
BENCHMARK(BM_SortReverse)->Unit(benchmark::kMillisecond);

// One live-loading step: the list shown gains one region's chunk.
void BM_LiveLoadingStep(benchmark::State& state) {
  Screen s;
  auto list = bigList(kRegions - 1);
  s.view->showOffers(list, models::TimePoint{} + std::chrono::hours(1));
  auto extra = std::make_shared<const std::vector<Offer>>(regionOffers(kRegions - 1));
  bool grow = true;
  for (auto _ : state) {
    ui::OfferList next = list;
    if (grow) next.Append(extra);
    grow = !grow;
    s.view->showOffers(std::move(next), models::TimePoint{} + std::chrono::hours(1));
    s.app.Draw();
  }
}
BENCHMARK(BM_LiveLoadingStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
