// A refresh of each cloud on its real path, the real tool answering from the loopback fake
// of the shared harness: the cloud's binding as the box refresh calls it (its list task,
// ListBoxes, and the whole step with the sign-in probe before it, one refresh period after
// the last as the ticker runs it), against the runs the listing needs, each timed alone
// just before. With 2 and 500 boxes; the first listing
// (which fills the adapters' caches) is left out. Skips when the harness is absent.
//
// Counters: list_vs_slowest = the list task's wall time over the slowest needed run's,
// refresh_vs_slowest the same for probe and list; medians and minima over the rounds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/harness.hpp"
#include "bench/stats.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/db/db.hpp"
#include "internal/platform/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarnwig;
using Clock = std::chrono::steady_clock;
using bench::Median;
using bench::Min;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The environment as it was before a cloud's harness changed it (HOME, PATH, ...).
class SavedEnv {
 public:
  SavedEnv() {
    for (char** e = environ; e && *e; ++e) saved_.emplace_back(*e);
  }
  ~SavedEnv() {
    ::clearenv();
    for (const auto& kv : saved_) {
      auto eq = kv.find('=');
      ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }

 private:
  std::vector<std::string> saved_;
};

// The runs a steady listing of `cloud` needs (caches filled by the first), as the adapter
// starts them.
std::vector<platform::RunOptions> NeededRuns(const std::string& cloud) {
  auto plain = [](std::vector<std::string> argv) { return platform::RunOptions{.argv = std::move(argv)}; };
  // Vultr's and Hetzner's prices of the first listing serve the steady ones.
  if (cloud == "vultr") return {plain({"vultr-cli", "instance", "list", "--output", "json", "--per-page", "500"})};
  if (cloud == "hetzner") return {plain({"hcloud", "server", "list", "-o", "json"})};
  if (cloud == "gcp") return {plain({"gcloud", "compute", "instances", "list", "--format=json"})};
  if (cloud == "azure") return {plain({"az", "vm", "list", "-d", "-o", "json"})};
  std::vector<platform::RunOptions> out;
  for (const char* region : {"us-east-1", "eu-central-1"}) {
    auto o = cloud::newAWSCommand({"ec2", "describe-instances", "--region", region, "--query",
                                   "Reservations[*].Instances[*].{InstanceId:InstanceId,Name:Tags[?Key=='Name']|[0]."
                                   "Value,State:State.Name,InstanceType:InstanceType,PublicIpAddress:PublicIpAddress,"
                                   "PrivateIpAddress:PrivateIpAddress,AvailabilityZone:Placement.AvailabilityZone,"
                                   "KeyName:KeyName,ManagedBy:Tags[?Key=='ManagedBy']|[0].Value,ImageId:ImageId,"
                                   "PlatformDetails:PlatformDetails}",
                                   "--output", "json"});
    out.push_back(std::move(o));
  }
  return out;
}

// The ticker's clock as the adapters' remembered answers see it: each refresh one refresh
// period (60 s) after the last, however long the round took in real time.
struct TickClock {
  std::chrono::steady_clock::duration offset{};
  std::chrono::steady_clock::time_point last{};
  std::chrono::steady_clock::time_point Now() const { return Clock::now() + offset; }
  void NextTick() {
    const auto now = Clock::now();
    if (last != std::chrono::steady_clock::time_point{}) offset = last + std::chrono::seconds(60) - now;
    last = now + offset;
  }
};

std::shared_ptr<cloud::Binding> BindingFor(const std::string& cloud, const std::shared_ptr<db::DB>& db,
                                           const std::shared_ptr<TickClock>& tick) {
  cloud::Adapters a;
  auto now = [tick] { return tick->Now(); };
  if (cloud == "aws") (a.aws = cloud::NewAWSProvider(db))->SetClockForTest(now);
  if (cloud == "azure") (a.azure = cloud::NewAzureProvider(db))->SetClockForTest(now);
  if (cloud == "gcp") (a.gcp = cloud::NewGCPProvider(db))->SetClockForTest(now);
  if (cloud == "hetzner") (a.hetzner = cloud::NewHetznerProvider(db))->SetClockForTest(now);
  if (cloud == "vultr") (a.vultr = cloud::NewVultrProvider(db))->SetClockForTest(now);
  return cloud::Bind(a).ForCloud(cloud);
}

void BM_RefreshAgainstTools(benchmark::State& state, const std::string& cloud) {
  const int boxes = static_cast<int>(state.range(0));
  if (!bench::HarnessPresent()) {
    state.SkipWithError("no harness folder (TARNWIG_HARNESS): nothing to run the real tools against");
    return;
  }
  SavedEnv restore;
  const fs::path scratch = fs::temp_directory_path() / ("tarnwig-refresh-tools-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  ::setenv("APPDATA", (scratch / "appdata").c_str(), 1);
  bench::HarnessCloud fake(cloud, bench::HarnessFixture(cloud, boxes, scratch), scratch);
  if (!fake.ok()) {
    state.SkipWithError(fake.why().c_str());
    fs::remove_all(scratch);
    return;
  }
  fake.Apply();
  auto db = *db::DB::New((scratch / "tarnwig.db").string());
  auto tick = std::make_shared<TickClock>();
  auto binding = BindingFor(cloud, db, tick);
  // As the log-in leaves it: the probe passed, Azure's subscription taken.
  tick->NextTick();
  if (!binding->Usable()) {
    state.SkipWithError("the sign-in probe failed against the harness");
    fs::remove_all(scratch);
    return;
  }
  std::string sub;
  if (cloud == "azure") sub = binding->CurrentSubscription().value_or("");
  auto first = binding->ListBoxes(sub);
  if (!first || first->size() != static_cast<std::size_t>(boxes)) {
    state.SkipWithError(first ? "the listing gave another number of boxes" : first.error().what().c_str());
    fs::remove_all(scratch);
    return;
  }

  const auto runs = NeededRuns(cloud);
  std::vector<double> list, refresh, slowest, listRatio, refreshRatio;
  for (auto _ : state) {
    double slow = 0;
    for (const auto& r : runs) {
      auto t0 = Clock::now();
      auto done = platform::Run(r);
      double ms = MsSince(t0);
      if (!done || !done->ok()) {
        state.SkipWithError(("a needed run failed: " + r.argv[0] + " " + r.argv[1]).c_str());
        break;
      }
      slow = std::max(slow, ms);
    }
    auto t0 = Clock::now();
    auto listed = binding->ListBoxes(sub);
    const double listMs = MsSince(t0);
    tick->NextTick();
    t0 = Clock::now();
    bool usable = binding->Usable();
    auto again = binding->ListBoxes(sub);
    const double refreshMs = MsSince(t0);
    if (!listed || !usable || !again) {
      state.SkipWithError("a listing failed");
      break;
    }
    state.SetIterationTime(listMs / 1000);
    list.push_back(listMs);
    refresh.push_back(refreshMs);
    slowest.push_back(slow);
    listRatio.push_back(listMs / slow);
    refreshRatio.push_back(refreshMs / slow);
  }
  state.counters["list_ms_median"] = Median(list);
  state.counters["refresh_ms_median"] = Median(refresh);
  state.counters["slowest_run_ms_median"] = Median(slowest);
  state.counters["list_vs_slowest_median"] = Median(listRatio);
  state.counters["list_vs_slowest_min"] = Min(listRatio);
  state.counters["refresh_vs_slowest_median"] = Median(refreshRatio);
  state.counters["refresh_vs_slowest_min"] = Min(refreshRatio);
  fs::remove_all(scratch);
}

void Register() {
  for (const char* cloud : {"vultr", "aws", "gcp", "azure", "hetzner"}) {
    benchmark::RegisterBenchmark((std::string("BM_RefreshAgainstTools/") + cloud).c_str(),
                                 [c = std::string(cloud)](benchmark::State& s) { BM_RefreshAgainstTools(s, c); })
        ->Arg(2)
        ->Arg(500)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
