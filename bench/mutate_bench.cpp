// The MUTATE dialog's result step: 100 size names arrive from the size task and replace
// "Loading sizes..." with the drop-down and buttons, on a 200 x 60 memory screen. Only the
// loop's run of the step (and the redraw it queues) is timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/platform/tasks_testing.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/tui/screen.hpp"
#include "internal/ui/app.hpp"
#include "internal/ui/dashboard/mutate.hpp"
#include "internal/ui/common/theme.hpp"

namespace {

using namespace tarnwig;

// Stands in as the app's scheduler and drops every After, Every and Go request, so nothing timed
// or in the background runs beside the measured step.
class NoTasks : public platform::TaskPool {
 public:
  void After(std::chrono::milliseconds, std::function<void()>) override {}
  void Every(std::chrono::milliseconds, std::function<void()>, bool) override {}
  void Go(std::function<void()>) override {}
};

class SizesRunner : public cloud::CommandRunner {
 public:
  std::string sizes;
  // Gives back `sizes` as the output of every command, whatever its arguments.
  cloud::CommandOutput Run(const std::vector<std::string>&) override { return {sizes, std::nullopt}; }
};

void BM_MutateResultStep100Sizes(benchmark::State& state) {
  // This temporary folder is set as APPDATA before the app is built.
  auto dir = std::filesystem::temp_directory_path() / "tarnwig-mutate-bench";
  ::setenv("APPDATA", dir.c_str(), 1);
  ui::useTheme("dark");
  ui::AppOptions o;
  o.screen = std::make_shared<tui::MemoryScreen>(200, 60);
  o.scheduler = std::make_shared<NoTasks>();
  o.logPath = (dir / "none.log").string();
  auto app = ui::NewApp(std::move(o));
  app->Prepare();
  app->SwitchPage("main");
  auto runner = std::make_shared<SizesRunner>();
  // Builds a JSON array of 100 names: the first one gets no leading comma, so it reads
  // ["Standard_D0s_v5","Standard_D1s_v5",...,"Standard_D99s_v5"].
  runner->sizes = "[";
  for (int i = 0; i < 100; ++i)
    runner->sizes += (i ? ",\"" : "\"") + std::string("Standard_D") + std::to_string(i) + "s_v5\"";
  runner->sizes += "]";
  auto azure = cloud::Bind({.azure = std::make_shared<cloud::AzureProvider>(nullptr, runner)}).ForCloud("azure");
  models::Box box;
  box.Name = "web";
  box.Cloud = "azure";
  box.Region.ID = "westeurope";
  for (auto _ : state) {
    state.PauseTiming();
    // Each round gets a fresh task pool, so no step posted in an earlier round is left in it.
    auto tasks = std::make_shared<platform::ManualTaskPool>();
    auto dialog = ui::NewMutateDialog(&app->application(), app->pages(), azure, box, nullptr, nullptr, tasks);
    dialog->CreateLayout();
    app->pages()->AddPage("mutate", dialog->flex(), true, true);
    // Gives the size task time to post its step while timing is paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the task has posted its step
    state.ResumeTiming();
    // Spins until RunPending runs at least one pending step; only this loop is timed.
    while (app->application().RunPending() == 0) {}
    state.PauseTiming();
    tasks->JoinAll();
    // Removing the page lets the next round add a new "mutate" page.
    app->pages()->RemovePage("mutate");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MutateResultStep100Sizes)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
