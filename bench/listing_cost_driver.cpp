// The built program in a tmux pane against the five fake tools of tests/fakes, all signed
// in, with canned answers of many boxes written into the fakes' state folders:
//   BM_RefreshCost/<cloud>/<boxes>: the program's own CPU (utime+stime of its process from
//     /proc, the tools' not counted) for one refresh (`f`, until every listing has run and
//     the program is idle again), per box, with <boxes> on the one cloud (0 aws .. 4 vultr)
//     and none on the others, or on each of the five (<cloud> 5); and its resident memory
//     after the first and the last of the refreshes. Ten boxes show what a refresh costs
//     whatever the boxes (its tool runs, the redraw); five clouds of 1 000 and of 5 000
//     boxes show whether the cost grows with the boxes alone; 25 000 on one cloud shows
//     whether memory grows over the refreshes.
// TARNWIG_DRIVER_BIN picks another binary (an older build, say); TARNWIG_DRIVER_REFRESHES
// sets the number of refreshes (30); TARNWIG_DRIVER_KEEP keeps the home folders. Needs tmux.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/driver.hpp"
#include "bench/stats.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwig::bench::Clock;
using tarnwig::bench::CpuMs;
using tarnwig::bench::Ms;
using tarnwig::bench::Pane;
using tarnwig::bench::StatusMB;

struct Tool {
  const char* name;     // the fake in tests/fakes
  const char* prefix;   // its switches' prefix
  const char* listing;  // how its logged listing run starts
};
constexpr Tool kTools[] = {{"aws", "FAKE_AWS", "ec2 describe-instances"},
                           {"az", "FAKE_AZ", "vm list"},
                           {"gcloud", "FAKE_GCLOUD", "compute instances list"},
                           {"hcloud", "FAKE_HCLOUD", "server list"},
                           {"vultr-cli", "FAKE_VULTR", "instance list"}};
constexpr const char* kCloudNames[] = {"aws", "azure", "gcp", "hetzner", "vultr", "all"};

// Box i of each cloud, in the shape of the fixtures' first row, with an ID and a name of
// its own (and, for Azure, a resource group of its own).
std::string Row(int cloud, int i) {
  char b[1024];
  const int hi = i / 250, lo = i % 250 + 1;
  switch (cloud) {
    case 0:
      std::snprintf(b, sizeof b,
                    R"({"InstanceId": "i-%017x", "Name": "box-%d", "State": "%s", "InstanceType": "t3.micro", )"
                    R"("PublicIpAddress": "203.0.%d.%d", "PrivateIpAddress": "10.0.%d.%d", )"
                    R"("AvailabilityZone": "us-east-1a", "KeyName": "tarnwig-key", "ManagedBy": "TARNWIG", )"
                    R"("ImageId": "ami-0a1b2c3d4e5f00002", "PlatformDetails": "Linux/UNIX"})",
                    0x1000 + i, i, i % 3 ? "running" : "stopped", hi, lo, hi, lo);
      break;
    case 1:
      std::snprintf(b, sizeof b,
                    R"({"id":"/subscriptions/sub-1/resourceGroups/rg-box-%d/providers/Microsoft.Compute/)"
                    R"(virtualMachines/box-%d","name":"box-%d","location":"westeurope","resourceGroup":"rg-box-%d",)"
                    R"("powerState":"%s","publicIps":"20.1.%d.%d","hardwareProfile":{"vmSize":"Standard_B2s"},)"
                    R"("storageProfile":{"imageReference":{"offer":"ubuntu-24_04-lts","sku":"server"},)"
                    R"("osDisk":{"osType":"Linux"}}})",
                    i, i, i, i, i % 3 ? "VM running" : "VM deallocated", hi, lo);
      break;
    case 2:
      std::snprintf(b, sizeof b,
                    R"({"id": "%d", "name": "box-%d", "zone": )"
                    R"("https://www.googleapis.com/compute/v1/projects/p1/zones/us-central1-a", "status": "%s", )"
                    R"("machineType": "https://www.googleapis.com/compute/v1/projects/p1/zones/us-central1-a/)"
                    R"(machineTypes/e2-medium", "networkInterfaces": [{"networkIP": "10.128.%d.%d", "accessConfigs": )"
                    R"([{"name": "External NAT", "natIP": "203.0.%d.%d", "type": "ONE_TO_ONE_NAT"}]}], "disks": )"
                    R"([{"boot": true, "deviceName": "box-%d", "licenses": ["https://www.googleapis.com/compute/v1/)"
                    R"(projects/debian-cloud/global/licenses/debian-12-bookworm"]}], "tags": {"items": )"
                    R"(["tarnwig-box-%d"]}})",
                    100000 + i, i, i % 3 ? "RUNNING" : "TERMINATED", hi, lo, hi, lo, i, i);
      break;
    case 3:
      std::snprintf(b, sizeof b,
                    R"({"id": %d, "name": "box-%d", "status": "%s", "created": "2024-03-01T10:20:30+00:00", )"
                    R"("public_net": {"ipv4": {"ip": "203.0.%d.%d"}}, "server_type": {"name": "cx22", )"
                    R"("description": "CX22", "cores": 2, "memory": 4.0}, "datacenter": {"name": "nbg1-dc3", )"
                    R"("location": {"name": "nbg1", "city": "Nuremberg"}}, "image": {"name": "ubuntu-24.04"}, )"
                    R"("labels": {"ManagedBy": "TARNWIG"}})",
                    58200000 + i, i, i % 3 ? "running" : "off", hi, lo);
      break;
    default:
      std::snprintf(b, sizeof b,
                    R"({"id": "cb676a46-66fd-4dfb-b839-%012d", "os": "Ubuntu 24.04 LTS x64", "ram": 1024, )"
                    R"("disk": 25, "plan": "vc2-1c-1gb", "main_ip": "192.0.%d.%d", "vcpu_count": 1, "region": "ewr", )"
                    R"("date_created": "2026-10-10T01:56:20+00:00", "status": "active", "power_status": "%s", )"
                    R"("server_status": "ok", "label": "box-%d", "hostname": "box-%d", "os_id": 2284, )"
                    R"("firewall_group_id": "", "tags": ["TARNWIG"]})",
                    i, hi, lo, i % 3 ? "running" : "stopped", i, i);
  }
  return b;
}

// The state file of `cloud` that its fake lists from.
fs::path ListFile(const fs::path& state, int cloud) {
  static const char* names[] = {"instances-us-east-1.jsonl", "vms.jsonl", "instances.jsonl", "servers.jsonl",
                                "instances.jsonl"};
  return state / names[cloud];
}

// A fresh home signed in to the five fakes, `boxes` on each cloud of `mask`, none on the
// others.
struct Home {
  fs::path dir, bin;
  std::vector<std::string> env;
  Home(unsigned mask, int boxes) {
    dir = fs::temp_directory_path() / ("tarnwig-cost-driver-" + std::to_string(::getpid()));
    bin = dir / "bin";
    env = tarnwig::bench::FakeToolsHome(dir, bin);
    for (int c = 0; c < 5; ++c) {
      const Tool& t = kTools[c];
      const fs::path state = dir / (std::string(t.name) + "-state");
      fs::create_directories(state);
      env.push_back(std::string(t.prefix) + "_STATE=" + state.string());
      env.push_back(std::string(t.prefix) + "_LOG=" + Log(c).string());
      const int n = mask & (1u << c) ? boxes : 0;
      std::ofstream rows(ListFile(state, c));
      for (int i = 0; i < n; ++i) rows << Row(c, i) << '\n';
      if (c == 1) {
        std::ofstream groups(state / "groups.txt");
        for (int i = 0; i < n; ++i) groups << "rg-box-" << i << "\t{\"ManagedBy\": \"TARNWIG\"}\n";
      }
    }
  }
  ~Home() {
    if (!std::getenv("TARNWIG_DRIVER_KEEP")) fs::remove_all(dir);
  }
  fs::path Log(int cloud) const { return dir / (std::string(kTools[cloud].name) + ".log"); }
  std::string Env() const {
    std::string all;
    for (const auto& kv : env) all += "'" + kv + "' ";
    return all;
  }
  // The fakes' logged runs: all of them, and the listing runs of each cloud.
  int Runs(std::vector<int>* listings = nullptr) const {
    int all = 0;
    if (listings) listings->assign(5, 0);
    for (int c = 0; c < 5; ++c) {
      std::ifstream in(Log(c));
      for (std::string l; std::getline(in, l);) {
        ++all;
        if (listings && l.starts_with(kTools[c].listing)) ++(*listings)[c];
      }
    }
    return all;
  }
};

// Waits until no tool runs and the program's CPU and the fakes' logs have not moved for
// `quiet`; false after `limit`.
bool Settled(const Home& home, int pid, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  double cpu = CpuMs(pid);
  int runs = home.Runs();
  auto still = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double c = CpuMs(pid);
    const int r = home.Runs();
    if (c != cpu || r != runs || tarnwig::bench::HasChildren(pid)) cpu = c, runs = r, still = Clock::now();
    if (Clock::now() - still >= quiet) return true;
  }
  return false;
}

// The listing runs one refresh makes: the fake AWS has two regions, the fake Vultr pages
// of 500.
int ListingRuns(int cloud, int boxes) {
  if (cloud == 0) return 2;
  if (cloud == 4) return std::max(1, (boxes + 499) / 500);
  return 1;
}

int Refreshes() {
  const char* n = std::getenv("TARNWIG_DRIVER_REFRESHES");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 30;
}

void BM_RefreshCost(benchmark::State& state) {
  const int cloud = static_cast<int>(state.range(0)), boxes = static_cast<int>(state.range(1));
  const unsigned mask = cloud == 5 ? 0x1fu : 1u << cloud;
  const int shown = cloud == 5 ? 5 * boxes : boxes;
  const int refreshes = Refreshes();
  state.SetLabel(kCloudNames[cloud]);
  for (auto _ : state) {
    Home home(mask, boxes);
    Pane pane("tarnwig-cost-driver", home.Env());
    const std::string all = "Boxes: " + std::to_string(shown) + " ";
    if (!pane.ok() || !pane.Until([&](const std::string& s) { return s.find(all) != std::string::npos; },
                                  std::chrono::seconds(180))) {
      state.SkipWithError("not every box was listed");
      break;
    }
    const int pid = pane.ProgramPid();
    // The start's other runs (offer prefetches, catalogues) end first.
    if (!Settled(home, pid, std::chrono::seconds(2), std::chrono::seconds(120))) {
      state.SkipWithError("the start never settled");
      break;
    }
    std::vector<int> listed;
    home.Runs(&listed);
    double cpuSum = 0, rssFirst = 0, rssLast = 0, wallSum = 0;
    std::vector<double> perRefresh;
    int counted = 0, extra = 0;
    std::vector<int> usual;
    for (int k = 0; k < refreshes; ++k) {
      const double cpu0 = CpuMs(pid);
      const auto t0 = Clock::now();
      pane.Keys("f");
      // Every cloud with boxes lists again (all its pages), then the program goes idle.
      std::vector<int> now;
      const auto end = Clock::now() + std::chrono::seconds(120);
      bool again = false;
      while (!again && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        home.Runs(&now);
        again = true;
        for (int c = 0; c < 5; ++c)
          if ((mask & (1u << c)) && now[c] - listed[c] < ListingRuns(c, boxes)) again = false;
      }
      if (!again || !Settled(home, pid, std::chrono::milliseconds(500), std::chrono::seconds(120))) {
        state.SkipWithError("a refresh never ended");
        return;
      }
      const double cpu = CpuMs(pid) - cpu0;
      wallSum += Ms(Clock::now() - t0) - 500;
      home.Runs(&now);
      std::vector<int> runs(5);
      for (int c = 0; c < 5; ++c) runs[c] = now[c] - listed[c];
      listed = now;
      // A refresh joined by the 60-second tick lists twice: its CPU is left out.
      if (usual.empty()) usual = runs;
      bool more = false;
      for (int c = 0; c < 5; ++c) more = more || runs[c] > usual[c];
      if (more) {
        ++extra;
      } else {
        cpuSum += cpu;
        perRefresh.push_back(cpu);
        ++counted;
      }
      if (k == 0) rssFirst = StatusMB(pid, "VmRSS");
      rssLast = StatusMB(pid, "VmRSS");
    }
    const double perBoxUs = counted ? cpuSum / counted * 1000.0 / shown : 0;
    state.SetIterationTime(counted ? cpuSum / counted / 1000.0 : 0);
    state.counters["boxes"] = shown;
    state.counters["cpu_ms_per_refresh"] = counted ? cpuSum / counted : 0;
    state.counters["cpu_ms_median"] = tarnwig::bench::Median(perRefresh);
    state.counters["us_per_box"] = perBoxUs;
    state.counters["wall_ms_per_refresh"] = wallSum / refreshes;
    state.counters["rss_mb_first"] = rssFirst;
    state.counters["rss_mb_last"] = rssLast;
    state.counters["rss_growth_pct"] = rssFirst > 0 ? (rssLast / rssFirst - 1) * 100 : 0;
    state.counters["refreshes"] = counted;
    state.counters["ticked"] = extra;
    pane.Keys("q");
  }
}
BENCHMARK(BM_RefreshCost)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {10, 5000}})
    ->Args({5, 1000})
    ->Args({5, 5000})
    ->ArgsProduct({{0, 1, 3}, {25000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
