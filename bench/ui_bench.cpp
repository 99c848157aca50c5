// The dashboard with 1 000 boxes on a 200 x 60 memory screen: the cost of one key (a move
// in the box table) and the redraw that follows, and of a whole list update.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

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

}  // namespace

BENCHMARK_MAIN();
