// The market with 100 000 offers: opening it from the database file, and its parts (reading
// the cache, showing it); a keystroke in FIND, a sort key, the reverse sort and one
// live-loading step (a list one region longer).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "internal/platform/tasks_testing.hpp"
#include "internal/db/db.hpp"
#include "internal/tui/tui.hpp"
#include "internal/ui/market/market_view.hpp"
#include "internal/ui/market/offer_fetch_fakes.hpp"
#include "internal/ui/common/theme.hpp"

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
    deps.tasks = std::make_shared<platform::ManualTaskPool>(/*runsTasks=*/false);  // no background fetch
    view = ui::NewMarketView(std::move(deps));
    pages->AddPage("market", view->Show(), true, true);
    app.SetRoot(pages);
    app.Draw();
  }
};

// Adds the 95th percentile of the timed steps as a counter, in milliseconds.
class Percentile {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() {
    times_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count());
  }
  void Report(benchmark::State& state) {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    state.counters["p95_ms"] = times_[std::min(times_.size() - 1, times_.size() * 95 / 100)];
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<double> times_;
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

// Opening whole: the database file opened as at start, the cached offers read and shown,
// the first frame drawn.
void BM_OpenMarketFromDatabaseFile(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / ("tarnwig-market-bench-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  {
    auto db = *db::DB::New(path.string());
    for (int r = 0; r < kRegions; ++r)
      (void)db->SetCache("x:offers:region-" + std::to_string(r), nlohmann::json(regionOffers(r)).dump());
  }
  Percentile p;
  for (auto _ : state) {
    state.PauseTiming();
    Screen s;
    state.ResumeTiming();
    p.Start();
    auto db = db::DB::New(path.string());
    auto cached = db ? ui::readCachedOffers(db->get()) : std::nullopt;
    if (!cached) {
      state.SkipWithError("no cached offers");
      break;
    }
    s.view->ShowOffers(std::move(cached->offers), cached->oldest);
    s.app.Draw();
    p.Stop();
  }
  p.Report(state);
  std::filesystem::remove(path);
}
BENCHMARK(BM_OpenMarketFromDatabaseFile)->Unit(benchmark::kMillisecond);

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
    s.view->ShowOffers(std::move(copy), models::TimePoint{} + std::chrono::hours(1));
    s.app.Draw();
  }
}
BENCHMARK(BM_ShowCachedTable)->Unit(benchmark::kMillisecond);

void BM_FindKeystroke(benchmark::State& state) {
  Screen s;
  s.view->ShowOffers(bigList(kRegions), models::TimePoint{} + std::chrono::hours(1));
  s.app.Dispatch(tui::Event::Char(U'/'));
  bool typed = false;
  Percentile p;
  for (auto _ : state) {
    p.Start();
    s.app.Dispatch(typed ? tui::Event::Of(tui::Key::Backspace) : tui::Event::Char(U'9'));
    p.Stop();
    typed = !typed;
  }
  p.Report(state);
}
BENCHMARK(BM_FindKeystroke)->Unit(benchmark::kMillisecond);

// A sort key not used since the data last changed: the full sort.
void BM_SortKey(benchmark::State& state) {
  Screen s;
  auto list = bigList(kRegions);
  Percentile p;
  for (auto _ : state) {
    state.PauseTiming();
    s.view->ShowOffers(list, models::TimePoint{} + std::chrono::hours(1));
    state.ResumeTiming();
    p.Start();
    s.app.Dispatch(tui::Event::Char(U's'));
    p.Stop();
  }
  p.Report(state);
}
BENCHMARK(BM_SortKey)->Unit(benchmark::kMillisecond);

void BM_SortReverse(benchmark::State& state) {
  Screen s;
  auto list = bigList(kRegions);
  Percentile p;
  for (auto _ : state) {
    state.PauseTiming();
    s.view->ShowOffers(list, models::TimePoint{} + std::chrono::hours(1));
    state.ResumeTiming();
    p.Start();
    s.app.Dispatch(tui::Event::Char(U'S'));
    p.Stop();
  }
  p.Report(state);
}
BENCHMARK(BM_SortReverse)->Unit(benchmark::kMillisecond);

// One live-loading step: the list shown gains one region's chunk.
void BM_LiveLoadingStep(benchmark::State& state) {
  Screen s;
  auto list = bigList(kRegions - 1);
  s.view->ShowOffers(list, models::TimePoint{} + std::chrono::hours(1));
  auto extra = std::make_shared<const std::vector<Offer>>(regionOffers(kRegions - 1));
  bool grow = true;
  for (auto _ : state) {
    ui::OfferList next = list;
    if (grow) next.Append(extra);
    grow = !grow;
    s.view->ShowOffers(std::move(next), models::TimePoint{} + std::chrono::hours(1));
    s.app.Draw();
  }
}
BENCHMARK(BM_LiveLoadingStep)->Unit(benchmark::kMillisecond);

// The live fetch's wall time against its bound: 6 workers taking the regions in queue
// order (one provider's regions after each other), one call per provider at a time.
// Each call counts with the time it really took (a sleep may overrun).
double poolBound(const std::vector<int>& providerOfItem, const std::vector<double>& took, int providers) {
  std::vector<double> worker(6, 0), lane(static_cast<std::size_t>(providers), 0);
  double end = 0;
  for (std::size_t k = 0; k < providerOfItem.size(); ++k) {
    int p = providerOfItem[k];
    auto w = std::min_element(worker.begin(), worker.end());
    double done = std::max(*w, lane[static_cast<std::size_t>(p)]) + took[k];
    *w = lane[static_cast<std::size_t>(p)] = done;
    end = std::max(end, done);
  }
  return end;
}

// 5 providers with 8 regions each, every call taking 10 ms.
void BM_LiveFetchWallTime(benchmark::State& state) {
  constexpr int kClouds = 5, kEach = 8;
  constexpr auto kDelay = std::chrono::milliseconds(10);
  std::vector<std::shared_ptr<cloud::Binding>> sources;
  const char* names[] = {"Azure", "GCP", "Hetzner", "AWS", "Vultr"};
  const char* ids[] = {"azure", "gcp", "hetzner", "aws", "vultr"};
  // Region lists answer one after the other, so the queue order is the sources' order.
  std::vector<int> order;
  // Per queue position (cloud * kEach + region): the last call's duration in ms.
  auto took = std::make_shared<std::vector<double>>(kClouds * kEach, 0.0);
  for (int c = 0; c < kClouds; ++c) {
    auto offers = std::make_shared<ui::FakeOffers>();
    offers->answer = [cloud = std::string(ids[c]), kDelay, took, c](const std::string& r, bool) {
      auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kDelay);
      (*took)[static_cast<std::size_t>(c * kEach + std::stoi(r.substr(1)))] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      return Result<std::vector<Offer>>(std::vector<Offer>{ui::offerIn(cloud, r)});
    };
    std::vector<models::Region> regions;
    for (int r = 0; r < kEach; ++r) {
      regions.push_back(ui::region(ids[c], "r" + std::to_string(r)));
      order.push_back(c);
    }
    auto src = ui::fakeSource(names[c], ids[c], regions, offers);
    src->getRegions = [regions, c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c));
      return Result<std::vector<models::Region>>(regions);
    };
    sources.push_back(std::move(src));
  }
  double total = 0, bounds = 0;
  for (auto _ : state) {
    ui::OfferFetcher fetcher{cloud::Bindings(sources)};
    auto start = std::chrono::steady_clock::now();
    auto sum = fetcher.Fetch(nullptr);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bounds += poolBound(order, *took, kClouds);
    if (sum.gathered.size != kClouds * kEach) state.SkipWithError("offers missing");
  }
  // The region lists' own staggered answers (up to 4 ms) come before the pool.
  const double bound = bounds / static_cast<double>(state.iterations()) + 4;
  state.counters["bound_ms"] = bound;
  state.counters["over_bound"] = total / static_cast<double>(state.iterations()) / bound - 1;
}
BENCHMARK(BM_LiveFetchWallTime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
