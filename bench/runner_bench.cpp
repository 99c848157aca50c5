// Runner overhead per child against a bare posix_spawn of /bin/true, and the Hetzner box
// list on its real path: the runner reading `hcloud` output as the tool prints it (the fake
// tool of tests/fakes answering from generated fixtures), the parse with its login-user
// look-ups in the image catalogue, and the Box list. Where the target is a ratio, each
// iteration first times the tool alone, so both figures come from the same moment.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "bench/hcloud_fixture.hpp"
#include "bench/stats.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/db/db.hpp"
#include "internal/platform/process.hpp"

extern char** environ;

namespace {

using namespace tarnwig;

void BM_BareSpawnTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int status;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMicrosecond);

void BM_RunnerTrue(benchmark::State& state) {
  platform::RunOptions o{.argv = {"/bin/true"}};
  for (auto _ : state) {
    auto r = platform::Run(o);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMicrosecond);

double CpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

using tarnwig::bench::Median;
using tarnwig::bench::Min;

std::shared_ptr<db::DB> CatalogueDB() {
  auto db = db::DB::New(":memory:");
  return db ? *db : nullptr;
}

// Hands out recorded answers as the real runner would (a fresh string per run).
class RecordedRunner : public cloud::CommandRunner {
 public:
  RecordedRunner(std::string servers, std::string types) : servers_(std::move(servers)), types_(std::move(types)) {}
  cloud::CommandOutput Run(const std::vector<std::string>& args) override {
    cloud::CommandOutput out;
    if (args.size() > 1 && args[0] == "server" && args[1] == "list") out.output = servers_;
    if (args.size() > 1 && args[0] == "server-type") out.output = types_;
    return out;
  }

 private:
  std::string servers_, types_;
};

// From the runner's output of 5 000 servers (as `hcloud` 1.30 prints them) to the Box list.
void BM_ListBoxesFromRunnerOutput5000(benchmark::State& state) {
  const std::string servers = bench::HcloudServerList(5000);
  auto fixtures = bench::MakeHcloudFixtures(TARNWIG_SOURCE_DIR, -1);
  std::ifstream typesFile(fixtures / "server_types.json");
  std::string types((std::istreambuf_iterator<char>(typesFile)), std::istreambuf_iterator<char>());
  cloud::HetznerProvider p(CatalogueDB(), std::make_shared<RecordedRunner>(servers, types));
  for (auto _ : state) {
    auto boxes = p.ListBoxes();
    if (!boxes || boxes->size() != 5000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(boxes);
  }
  state.counters["MB"] = double(servers.size()) / 1e6;
  std::filesystem::remove_all(fixtures);
}
BENCHMARK(BM_ListBoxesFromRunnerOutput5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ListBoxes through the real runner and the fake tool, against `hcloud server list -o json`
// and `hcloud server-type list -o json` run alone just before. "vs_slower_tool" is the
// listing's wall time over the slower of the two runs alone; "own_cpu_ms" the CPU this
// process spent on one listing (the tool's own CPU is not in it).
// TARNWIG_BENCH_REAL_TOOL=1 leaves PATH alone, for a real `hcloud` set up by hand.
void RefreshAgainstTool(benchmark::State& state, int servers) {
  auto fixtures = bench::MakeHcloudFixtures(TARNWIG_SOURCE_DIR, servers);
  if (!std::getenv("TARNWIG_BENCH_REAL_TOOL")) {
    bench::UseFakeTools(TARNWIG_SOURCE_DIR);
    ::setenv("FAKE_HCLOUD_FIXTURES", fixtures.c_str(), 1);
  }
  auto p = cloud::NewHetznerProvider(CatalogueDB());
  auto wall = [](auto&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> listing, tool, ratio, added, cpu;
  for (auto _ : state) {
    double alone = std::max(wall([] {
                              (void)platform::Run({.argv = {"hcloud", "server", "list", "-o", "json"}});
                            }),
                            wall([] {
                              (void)platform::Run({.argv = {"hcloud", "server-type", "list", "-o", "json"}});
                            }));
    double c0 = CpuSeconds();
    std::size_t n = 0;
    double ms = wall([&] {
      auto boxes = p->ListBoxes();
      n = boxes ? boxes->size() : 0;
    });
    cpu.push_back((CpuSeconds() - c0) * 1000);
    if (n == 0) state.SkipWithError("listing failed");
    state.SetIterationTime(ms / 1000);
    listing.push_back(ms);
    tool.push_back(alone);
    ratio.push_back(ms / alone);
    added.push_back(ms - alone);
  }
  state.counters["tool_ms_median"] = Median(tool);
  state.counters["tool_ms_min"] = Min(tool);
  state.counters["listing_ms_median"] = Median(listing);
  state.counters["listing_ms_min"] = Min(listing);
  state.counters["added_ms_median"] = Median(added);
  state.counters["vs_slower_tool_median"] = Median(ratio);
  state.counters["own_cpu_ms_median"] = Median(cpu);
  state.counters["own_cpu_ms_min"] = Min(cpu);
  std::filesystem::remove_all(fixtures);
}

void BM_HetznerRefresh5000AgainstTool(benchmark::State& state) { RefreshAgainstTool(state, 5000); }
BENCHMARK(BM_HetznerRefresh5000AgainstTool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_HetznerRefresh2AgainstTool(benchmark::State& state) { RefreshAgainstTool(state, -1); }
BENCHMARK(BM_HetznerRefresh2AgainstTool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
