// The dashboard with 1 000 and 5 000 boxes on a 200 x 60 memory screen, listed by one
// refresh as the program lists them: the cost of one key (a move in the box table) and the
// redraw that follows, of a whole list update and of a refresh merge; and a refresh over
// five providers whose lists take set times, against the slowest listing's own time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/tasks.hpp"
#include "internal/cloud/binding_stub.hpp"
#include "internal/tui/screen.hpp"
#include "internal/ui/app.hpp"
#include "internal/ui/common/theme.hpp"

namespace {

using namespace tarnwig;

// Lists after a set delay; the probe answers at once.
class DelayedProvider : public cloud::BindingStub {
 public:
  DelayedProvider(std::string cloud, std::chrono::milliseconds delay, int boxes)
      : BindingStub(cloud), cloud_(std::move(cloud)), delay_(delay) {
    for (int i = 0; i < boxes; ++i) {
      models::Box b;
      b.Name = cloud_;
      b.Name += '-';
      b.Name += std::to_string(i);
      b.ID = std::to_string(i);
      b.Cloud = cloud_;
      b.State = i % 3 ? "running" : "stopped";
      b.PowerState = i % 3 ? "on" : "off";
      b.Region.ID = "fsn1";
      b.VCPU = 2;
      b.RAMGb = 4;
      b.CostPerMonth = 4.15;
      boxes_.push_back(b);
    }
  }
  std::string Cloud() const override { return cloud_; }
  bool Usable() override { return true; }
  Result<std::vector<models::Box>> ListBoxes(const std::string&) override {
    auto t0 = std::chrono::steady_clock::now();
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    auto out = boxes_;
    took = std::chrono::steady_clock::now() - t0;
    return out;
  }
  Status Delete(const models::Box&) override { return {}; }
  Status PowerOn(const models::Box&) override { return {}; }
  Status PowerOff(const models::Box&) override { return {}; }
  Result<std::string> CurrentSubscription() override { return std::string("sub"); }
  // How long the last listing really took (a sleep may overrun).
  std::atomic<std::chrono::steady_clock::duration> took{};

 private:
  std::string cloud_;
  std::chrono::milliseconds delay_;
  std::vector<models::Box> boxes_;
};

struct Dashboard {
  std::shared_ptr<tui::MemoryScreen> screen = std::make_shared<tui::MemoryScreen>(200, 60);
  std::shared_ptr<bench::ThreadTasks> sched = std::make_shared<bench::ThreadTasks>();
  std::shared_ptr<ui::App> app;

  // n boxes over two providers, listed by one refresh as the program lists them.
  explicit Dashboard(int n) {
    auto dir = std::filesystem::temp_directory_path() / "tarnwig-ui-bench";
    ::setenv("APPDATA", dir.c_str(), 1);
    ui::useTheme("dark");
    ui::AppOptions o;
    o.screen = screen;
    o.scheduler = sched;
    o.logPath = (dir / "none.log").string();
    o.bindings = cloud::Bindings{std::make_shared<DelayedProvider>("hetzner", std::chrono::milliseconds(0), n - n / 2),
                                 std::make_shared<DelayedProvider>("aws", std::chrono::milliseconds(0), n / 2)};
    app = ui::NewApp(std::move(o));
    app->Prepare();
    app->SwitchPage("main");
    app->dashboard().RefreshBoxes();
    Settle();
    app->application().Draw();
  }
  void Settle() {
    auto& loop = app->application();
    while (sched->running.load() > 0) loop.RunPendingFor(std::chrono::milliseconds(1));
    loop.RunPending();
  }
};

void BM_KeyAndRedraw(benchmark::State& state) {
  Dashboard d(int(state.range(0)));
  bool down = true;
  for (auto _ : state) {
    d.app->application().Dispatch(tui::Event::Of(down ? tui::Key::Down : tui::Key::Up));
    down = !down;
  }
}
BENCHMARK(BM_KeyAndRedraw)->Arg(1000)->Arg(5000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_ListUpdate(benchmark::State& state) {
  Dashboard d(int(state.range(0)));
  for (auto _ : state) {
    d.app->dashboard().UpdateBoxState("hetzner-1", "running");
    d.app->application().Draw();
  }
}
BENCHMARK(BM_ListUpdate)->Arg(1000)->Arg(5000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One refresh whose answers replace every row: the merge, the sort and the table's new rows, the redraw.
void BM_RefreshMerge(benchmark::State& state) {
  Dashboard d(int(state.range(0)));
  for (auto _ : state) {
    d.app->dashboard().RefreshBoxes();
    d.Settle();
    d.app->application().Draw();
  }
}
BENCHMARK(BM_RefreshMerge)->Arg(1000)->Arg(5000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Wall time of one refresh, from the call to the last merge drawn, over five providers of
// 200 boxes listing in 20 to 100 ms; "vs_slowest" is that time over the slowest listing's
// real time in the same refresh.
void BM_RefreshFiveProviders(benchmark::State& state) {
  using std::chrono::milliseconds;
  const milliseconds slowest(100);
  auto dir = std::filesystem::temp_directory_path() / "tarnwig-ui-bench";
  ::setenv("APPDATA", dir.c_str(), 1);
  ui::useTheme("dark");
  auto sched = std::make_shared<bench::ThreadTasks>();
  ui::AppOptions o;
  o.screen = std::make_shared<tui::MemoryScreen>(200, 60);
  o.scheduler = sched;
  o.logPath = (dir / "none.log").string();
  std::vector<std::shared_ptr<DelayedProvider>> all = {
      std::make_shared<DelayedProvider>("azure", milliseconds(60), 200),
      std::make_shared<DelayedProvider>("gcp", milliseconds(20), 200),
      std::make_shared<DelayedProvider>("hetzner", slowest, 200),
      std::make_shared<DelayedProvider>("aws", milliseconds(40), 200),
      std::make_shared<DelayedProvider>("vultr", milliseconds(80), 200)};
  o.bindings = cloud::Bindings{all[0], all[1], all[2], all[3], all[4]};
  auto app = ui::NewApp(std::move(o));
  app->Prepare();
  app->OnLoginComplete();  // the first refresh, and Azure's subscription
  auto& loop = app->application();
  auto settle = [&] {
    while (sched->running.load() > 0) loop.RunPendingFor(milliseconds(1));
    loop.RunPending();
  };
  settle();
  std::vector<double> ratios;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    app->dashboard().RefreshBoxes();
    settle();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    std::chrono::steady_clock::duration longest{};
    for (const auto& p : all) longest = std::max(longest, p->took.load());
    ratios.push_back(secs / std::chrono::duration<double>(longest).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["vs_slowest_median"] = ratios[ratios.size() / 2];
  state.counters["vs_slowest_min"] = ratios.front();
  loop.Stop();
}
BENCHMARK(BM_RefreshFiveProviders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
