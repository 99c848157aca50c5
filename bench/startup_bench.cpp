// The provider checks under the spinner: five fake tools that take 60 to 300 ms each.
// Run together they should take the slowest one's time plus a few milliseconds; the
// "overhead_ms" counter is the wall time beyond the slowest check.
#include <chrono>
#include <string>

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

void BM_ParallelChecks(benchmark::State& state) {
  const int delaysMs[startup::kProviderCount] = {120, 60, 300, 180, 90};
  startup::ProviderSlots slots = startup::MakeProviderSlots(nullptr, nullptr, nullptr, nullptr, nullptr);
  for (std::size_t i = 0; i < startup::kProviderCount; ++i) {
    slots[i].present = true;
    std::string seconds = std::to_string(delaysMs[i] / 1000.0);
    // A fake tool with a set delay, run as a child like the real probes.
    slots[i].probe = [seconds] {
      auto r = platform::Run({.argv = {"sleep", seconds}});
      return r && r->ok();
    };
  }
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
BENCHMARK(BM_ParallelChecks)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
