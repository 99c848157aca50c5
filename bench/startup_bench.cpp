// The provider checks under the spinner: five fake tools that take 60 to 300 ms each.
// Run together they should take the slowest one's time plus at most 50 ms beyond the
// program's own settle pause. Each run first times the slowest tool alone, so
// "overhead_ms" (median and worst) is measured against that, not against its nominal delay.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "internal/cloud/provider.hpp"
#include "internal/platform/process.hpp"
#include "internal/startup/sequence.hpp"

namespace {

using namespace tarnwig;

class NullConsole : public cloud::Console {
 public:
  void Print(std::string_view) override {}
  std::string ReadLine() override { return {}; }
  std::string ReadSecret() override { return {}; }
  Result<platform::RunResult> Run(const platform::RunOptions& o) override { return platform::Run(o); }
  Result<int> RunInteractive(const std::vector<std::string>& a,
                             const std::vector<std::pair<std::string, std::string>>& e) override {
    return platform::RunInteractive(a, e);
  }
  void OpenBrowser(const std::string&) override {}
};

constexpr int kDelaysMs[] = {120, 60, 300, 180, 90};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// slowestAlone times the slowest check on its own; the sequence keeps its real settle pause,
// which the overhead leaves out.
void measure(benchmark::State& state, const startup::ProviderSlots& slots, const std::function<void()>& slowestAlone) {
  NullConsole console;
  startup::SequenceEnv env{.console = console};
  env.toolFound = [](const std::string&) { return true; };
  const double settleMs = std::chrono::duration<double, std::milli>(env.settle).count();

  std::vector<double> overheads;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    slowestAlone();
    double aloneMs = MsSince(t0);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto statuses = startup::runChecksWithSpinner(slots, env);
    double ms = MsSince(start);
    benchmark::DoNotOptimize(statuses);
    overheads.push_back(ms - settleMs - aloneMs);
  }
  std::sort(overheads.begin(), overheads.end());
  state.counters["overhead_ms_median"] = overheads[overheads.size() / 2];
  state.counters["overhead_ms_min"] = overheads.front();
  state.counters["overhead_ms_worst"] = overheads.back();
  state.counters["settle_ms"] = settleMs;
}

// Each probe runs a fake tool with a set delay as a child, like the real probes.
void BM_ParallelChecksChildTools(benchmark::State& state) {
  startup::ProviderSlots slots = startup::MakeProviderSlots({});
  for (std::size_t i = 0; i < std::size(kDelaysMs); ++i) {
    slots[i].present = true;
    std::string seconds = std::to_string(kDelaysMs[i] / 1000.0);
    slots[i].probe = [seconds] {
      auto r = platform::Run({.argv = {"sleep", seconds}});
      return r && r->ok();
    };
  }
  measure(state, slots, [] { (void)platform::Run({.argv = {"sleep", "0.3"}}); });
}
BENCHMARK(BM_ParallelChecksChildTools)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The slowest fake tool alone: the time the five together are held against.
void BM_SlowestCheckAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto r = platform::Run({.argv = {"sleep", "0.3"}});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SlowestCheckAlone)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The same delays without children: the sequence's own cost (tasks, spinner, stop).
void BM_ParallelChecksInProcess(benchmark::State& state) {
  startup::ProviderSlots slots = startup::MakeProviderSlots({});
  for (std::size_t i = 0; i < std::size(kDelaysMs); ++i) {
    slots[i].present = true;
    slots[i].probe = [ms = kDelaysMs[i]] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return true;
    };
  }
  measure(state, slots, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
}
BENCHMARK(BM_ParallelChecksInProcess)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
