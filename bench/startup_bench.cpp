// The provider checks under the spinner: five fake tools that take 60 to 300 ms each.
// Run together they should take the slowest one's time (BM_SlowestCheckAlone) plus at most
// 50 ms; "worst_overhead_ms" is the worst wall time beyond the 300 ms delay.
#include <chrono>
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

constexpr int kDelaysMs[startup::kProviderCount] = {120, 60, 300, 180, 90};

void measure(benchmark::State& state, const startup::ProviderSlots& slots) {
  NullConsole console;
  startup::SequenceEnv env{.console = console};
  env.toolFound = [](const std::string&) { return true; };
  env.settle = std::chrono::milliseconds(0);

  double worstOverhead = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto statuses = startup::runChecksWithSpinner(slots, env);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(statuses);
    worstOverhead = std::max(worstOverhead, ms - 300.0);
  }
  state.counters["worst_overhead_ms"] = worstOverhead;
}

// Each probe runs a fake tool with a set delay as a child, like the real probes.
void BM_ParallelChecksChildTools(benchmark::State& state) {
  startup::ProviderSlots slots = startup::MakeProviderSlots({});
  for (std::size_t i = 0; i < startup::kProviderCount; ++i) {
    slots[i].present = true;
    std::string seconds = std::to_string(kDelaysMs[i] / 1000.0);
    slots[i].probe = [seconds] {
      auto r = platform::Run({.argv = {"sleep", seconds}});
      return r && r->ok();
    };
  }
  measure(state, slots);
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
  for (std::size_t i = 0; i < startup::kProviderCount; ++i) {
    slots[i].present = true;
    slots[i].probe = [ms = kDelaysMs[i]] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return true;
    };
  }
  measure(state, slots);
}
BENCHMARK(BM_ParallelChecksInProcess)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
