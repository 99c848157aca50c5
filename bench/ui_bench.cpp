// The dashboard with 1 000 boxes on a 200 x 60 memory screen: the cost of one key (a move
// in the box table) and the redraw that follows, and of a whole list update; and a refresh
// over five providers whose lists take set times, against the slowest provider's own time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/tui/screen.hpp"
#include "internal/ui/app.hpp"
#include "internal/ui/theme.hpp"

namespace {

using namespace tarnwig;

class NoTasks : public ui::Scheduler {
 public:
  void After(std::chrono::milliseconds, std::function<void()>) override {}
  void Every(std::chrono::milliseconds, std::function<void()>, bool) override {}
  void Go(std::function<void()>) override {}
};

struct Dashboard {
  std::shared_ptr<tui::MemoryScreen> screen = std::make_shared<tui::MemoryScreen>(200, 60);
  std::shared_ptr<ui::App> app;

  Dashboard() {
    auto dir = std::filesystem::temp_directory_path() / "tarnwig-ui-bench";
    ::setenv("APPDATA", dir.c_str(), 1);
    ui::useTheme("dark");
    ui::AppOptions o;
    o.screen = screen;
    o.scheduler = std::make_shared<NoTasks>();
    o.logPath = (dir / "none.log").string();
    app = ui::NewApp(std::move(o));
    app->Prepare();
    app->switchPage("main");
    for (int i = 0; i < 1000; ++i) {
      models::Box b;
      b.Name = "box-" + std::to_string((i * 7919) % 1000);
      b.ID = std::to_string(i);
      b.Cloud = i % 2 ? "hetzner" : "aws";
      b.State = i % 3 ? "running" : "stopped";
      b.PowerState = i % 3 ? "on" : "off";
      b.Region.ID = "fsn1";
      b.VCPU = 2;
      b.RAMGb = 4;
      b.CostPerMonth = 4.15;
      app->addProvisioningBox(b);
    }
    app->application().Draw();
  }
};

void BM_KeyAndRedraw1000Boxes(benchmark::State& state) {
  Dashboard d;
  bool down = true;
  for (auto _ : state) {
    d.app->application().Dispatch(tui::Event::Of(down ? tui::Key::Down : tui::Key::Up));
    down = !down;
  }
}
BENCHMARK(BM_KeyAndRedraw1000Boxes)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_ListUpdate1000Boxes(benchmark::State& state) {
  Dashboard d;
  for (auto _ : state) {
    d.app->updateBoxState("box-1", "running");
    d.app->application().Draw();
  }
}
BENCHMARK(BM_ListUpdate1000Boxes)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Lists after a set delay; the probe answers at once.
class DelayedProvider : public ui::BoxProvider {
 public:
  DelayedProvider(std::string cloud, std::chrono::milliseconds delay, int boxes) : cloud_(std::move(cloud)), delay_(delay) {
    for (int i = 0; i < boxes; ++i) {
      models::Box b;
      b.Name = cloud_;
      b.Name += '-';
      b.Name += std::to_string(i);
      b.ID = std::to_string(i);
      b.Cloud = cloud_;
      b.State = "running";
      b.PowerState = "on";
      b.CostPerMonth = 5;
      boxes_.push_back(b);
    }
  }
  std::string Cloud() const override { return cloud_; }
  bool Usable() override { return true; }
  Result<std::vector<models::Box>> ListBoxes(const std::string&) override {
    std::this_thread::sleep_for(delay_);
    return boxes_;
  }
  Status Delete(const models::Box&) override { return {}; }
  Status PowerOn(const models::Box&) override { return {}; }
  Status PowerOff(const models::Box&) override { return {}; }
  Result<std::string> CurrentSubscription() override { return std::string("sub"); }

 private:
  std::string cloud_;
  std::chrono::milliseconds delay_;
  std::vector<models::Box> boxes_;
};

// Tasks on real threads; no timers.
class TasksOnly : public ui::Scheduler {
 public:
  void After(std::chrono::milliseconds, std::function<void()>) override {}
  void Every(std::chrono::milliseconds, std::function<void()>, bool) override {}
  void Go(std::function<void()> fn) override {
    ++running;
    std::thread([this, fn = std::move(fn)] {
      fn();
      --running;
    }).detach();
  }
  std::atomic<int> running{0};
};

// Wall time of one refresh, from the call to the last merge drawn, over five providers of
// 200 boxes listing in 20 to 100 ms; "vs_slowest" is that time over the slowest list's.
void BM_RefreshFiveProviders(benchmark::State& state) {
  using std::chrono::milliseconds;
  const milliseconds slowest(100);
  auto dir = std::filesystem::temp_directory_path() / "tarnwig-ui-bench";
  ::setenv("APPDATA", dir.c_str(), 1);
  ui::useTheme("dark");
  auto sched = std::make_shared<TasksOnly>();
  ui::AppOptions o;
  o.screen = std::make_shared<tui::MemoryScreen>(200, 60);
  o.scheduler = sched;
  o.logPath = (dir / "none.log").string();
  o.providers.azure = std::make_shared<DelayedProvider>("azure", milliseconds(60), 200);
  o.providers.gcp = std::make_shared<DelayedProvider>("gcp", milliseconds(20), 200);
  o.providers.hetzner = std::make_shared<DelayedProvider>("hetzner", slowest, 200);
  o.providers.aws = std::make_shared<DelayedProvider>("aws", milliseconds(40), 200);
  o.providers.vultr = std::make_shared<DelayedProvider>("vultr", milliseconds(80), 200);
  auto app = ui::NewApp(std::move(o));
  app->Prepare();
  app->onLoginComplete();  // the first refresh, and Azure's subscription
  auto& loop = app->application();
  auto settle = [&] {
    while (sched->running.load() > 0) loop.RunPendingFor(milliseconds(1));
    loop.RunPending();
  };
  settle();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    app->refreshBoxes();
    settle();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    total += secs;
  }
  state.counters["vs_slowest"] = total / double(state.iterations()) / std::chrono::duration<double>(slowest).count();
  loop.Stop();
}
BENCHMARK(BM_RefreshFiveProviders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
