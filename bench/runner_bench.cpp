// Runner overhead per child against a bare posix_spawn of /bin/true, and reading a
// 5 000-server list as `hcloud server list -o json` prints it.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/platform/process.hpp"

extern char** environ;

namespace {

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
  tarnwig::platform::RunOptions o{.argv = {"/bin/true"}};
  for (auto _ : state) {
    auto r = tarnwig::platform::Run(o);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMicrosecond);

std::string ServerList(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(1000000 + i);
    if (i) out += ",";
    out += R"({"id":)" + id + R"(,"name":"server-)" + id + R"(","status":"running","created":"2024-03-01T10:20:30+00:00",)"
           R"("public_net":{"ipv4":{"id":)" + id + R"(,"ip":"203.0.113.10","blocked":false,"dns_ptr":"static.example.com"},)"
           R"("ipv6":{"ip":"2001:db8::/64","blocked":false,"dns_ptr":[]},"floating_ips":[],"firewalls":[]},"private_net":[],)"
           R"("server_type":{"id":22,"name":"cx22","description":"CX22","cores":2,"memory":4.0,"disk":40,)"
           R"("storage_type":"local","cpu_type":"shared","architecture":"x86","deprecated":false,"prices":[)"
           R"({"location":"fsn1","price_hourly":{"net":"0.0060","gross":"0.0071"},"price_monthly":{"net":"3.79","gross":"4.51"}},)"
           R"({"location":"nbg1","price_hourly":{"net":"0.0060","gross":"0.0071"},"price_monthly":{"net":"3.79","gross":"4.51"}}]},)"
           R"("datacenter":{"id":2,"name":"nbg1-dc3","description":"Nuremberg 1 virtual DC 3","location":{"id":2,"name":"nbg1",)"
           R"("description":"Nuremberg DC Park 1","country":"DE","city":"Nuremberg","latitude":49.452102,"longitude":11.076665,)"
           R"("network_zone":"eu-central"}},"image":{"id":161547269,"type":"system","status":"available","name":"ubuntu-24.04",)"
           R"("description":"Ubuntu 24.04","os_flavor":"ubuntu","os_version":"24.04","architecture":"x86"},)"
           R"("labels":{"ManagedBy":"TARNWIG"},"protection":{"delete":false,"rebuild":false},"volumes":[],"load_balancers":[],)"
           R"("primary_disk_size":40,"included_traffic":21990232555520,"outgoing_traffic":123456,"ingoing_traffic":654321})";
  }
  return out + "]";
}

void BM_ParseServerList5000(benchmark::State& state) {
  const std::string json = ServerList(5000);
  std::map<std::string, tarnwig::cloud::hetznerTypePrices> prices;
  prices["cx22"].monthly = {{"fsn1", 4.51}, {"nbg1", 4.51}};
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto servers = tarnwig::cloud::hetzner::ParseServers(json);
    std::vector<tarnwig::models::Box> boxes;
    boxes.reserve(servers->size());
    for (const auto& s : *servers) boxes.push_back(tarnwig::cloud::hetzner::ServerToBox(s, prices, nullptr, now));
    benchmark::DoNotOptimize(boxes);
  }
  state.counters["bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_ParseServerList5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
