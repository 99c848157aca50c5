// The dashboard's UI loop on its own thread (a memory screen, keys injected as a terminal
// would send them) while five refreshes run over five providers whose sign-in checks and
// listings take 5 s each: the latency from a key to the frame drawn after it, and how long
// help takes to open after "f".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/stats.hpp"
#include "bench/tasks.hpp"
#include "internal/cloud/binding_stub.hpp"
#include "internal/startup/settings.hpp"
#include "internal/tui/screen.hpp"
#include "internal/ui/app.hpp"
#include "internal/ui/common/theme.hpp"

namespace {

using namespace tarnwig;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits up to a set time; Wake ends every wait at once, so the benchmark never sits out
// the slow calls it started.
class Sleeper {
 public:
  void For(Clock::duration d) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, d, [&] { return woken_; });
  }
  void Wake() {
    {
      std::lock_guard l(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// Answers at once until armed; then its sign-in check and its listing take `slow` each.
class SlowProvider : public cloud::BindingStub {
 public:
  SlowProvider(std::string cloud, int boxes, std::shared_ptr<Sleeper> sleeper, Clock::duration slow)
      : BindingStub(cloud), cloud_(std::move(cloud)), sleeper_(std::move(sleeper)), slow_(slow) {
    for (int i = 0; i < boxes; ++i) {
      models::Box b;
      b.Name = cloud_ + "-" + std::to_string(i);
      b.ID = std::to_string(i);
      b.Cloud = cloud_;
      b.State = "running";
      b.PowerState = "on";
      b.Region.ID = "fsn1";
      boxes_.push_back(b);
    }
  }
  std::string Cloud() const override { return cloud_; }
  bool Usable() override {
    if (armed) {
      ++slowChecks;
      sleeper_->For(slow_);
    }
    return true;
  }
  Result<std::vector<models::Box>> ListBoxes(const std::string&) override {
    if (armed) sleeper_->For(slow_);
    return boxes_;
  }
  Status Delete(const models::Box&) override { return {}; }
  Status PowerOn(const models::Box&) override { return {}; }
  Status PowerOff(const models::Box&) override { return {}; }
  Result<std::string> CurrentSubscription() override { return std::string("sub"); }
  std::atomic<bool> armed{false};
  std::atomic<int> slowChecks{0};

 private:
  std::string cloud_;
  std::shared_ptr<Sleeper> sleeper_;
  Clock::duration slow_;
  std::vector<models::Box> boxes_;
};

bool WaitUntil(const std::function<bool()>& cond, Clock::duration limit) {
  auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

// Five "f" presses 20 ms apart with every check and listing taking 5 s, then "h"; then
// Down and Up alternately for 8 s, each key waiting for the frame after it. A key whose
// frame never came within the 8 s counts until their end.
void BM_KeysWhileSlowRefreshesRun(benchmark::State& state) {
  const auto slow = std::chrono::seconds(5);
  const auto window = std::chrono::seconds(8);
  auto dir = std::filesystem::temp_directory_path() / ("tarnwig-signin-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("APPDATA", dir.c_str(), 1);
  startup::Settings settings;
  settings.Theme = "dark";
  (void)startup::SaveSettings(settings);
  ui::useTheme("dark");
  std::vector<double> keys, help;
  double checks = 0;
  for (auto _ : state) {
    auto sleeper = std::make_shared<Sleeper>();
    auto screen = std::make_shared<tui::MemoryScreen>(200, 60);
    // The splash timer fires at once; no ticker or log tail.
    auto tasks = std::make_shared<bench::ThreadTasks>(/*firesAfters=*/true);
    std::vector<std::shared_ptr<SlowProvider>> all;
    for (const char* c : {"azure", "gcp", "hetzner", "aws", "vultr"})
      all.push_back(std::make_shared<SlowProvider>(c, 200, sleeper, slow));
    ui::AppOptions o;
    o.screen = screen;
    o.scheduler = tasks;
    o.logPath = (dir / "none.log").string();
    o.bindings = cloud::Bindings{all[0], all[1], all[2], all[3], all[4]};
    auto app = ui::NewApp(std::move(o));
    app->Prepare();
    std::thread loop([&] { (void)app->application().Run(); });
    if (!WaitUntil([&] { return screen->Contains("Boxes: 1000"); }, std::chrono::seconds(30))) {
      state.SkipWithError("the dashboard never listed the boxes");
      app->application().Stop();
      loop.join();
      break;
    }
    for (auto& p : all) p->armed = true;
    for (int i = 0; i < 5; ++i) {
      screen->InjectKey(tui::Event::Char(U'f'));
      std::this_thread::sleep_for(milliseconds(20));
    }
    auto t0 = Clock::now();
    screen->InjectKey(tui::Event::Char(U'h'));
    WaitUntil([&] { return screen->Contains("Cancel / Close modal"); }, window);
    help.push_back(Ms(Clock::now() - t0));
    screen->InjectKey(tui::Event::Of(tui::Key::Esc));
    auto end = Clock::now() + window;
    bool down = true;
    while (Clock::now() < end) {
      const int before = screen->PresentCount();
      auto sent = Clock::now();
      screen->InjectKey(tui::Event::Of(down ? tui::Key::Down : tui::Key::Up));
      down = !down;
      WaitUntil([&] { return screen->PresentCount() > before; }, end - Clock::now());
      keys.push_back(Ms(Clock::now() - sent));
      std::this_thread::sleep_for(milliseconds(10));
    }
    for (auto& p : all) checks += p->slowChecks;
    sleeper->Wake();
    app->application().Stop();
    loop.join();
    WaitUntil([&] { return tasks->running.load() == 0; }, std::chrono::seconds(30));
    state.SetIterationTime(std::chrono::duration<double>(window).count());
  }
  state.counters["key_ms_median"] = tarnwig::bench::Median(keys);
  state.counters["key_ms_p99"] = Percentile(keys, 0.99);
  state.counters["key_ms_max"] = Percentile(keys, 1.0);
  state.counters["keys"] = double(keys.size());
  state.counters["help_after_f_ms"] = tarnwig::bench::Median(help);
  state.counters["slow_checks_begun"] = checks / double(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_KeysWhileSlowRefreshesRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
