// The Vultr adapter's hot paths: reading a 5 000-instance list, one region's offers and the
// plan price map from 1 000 plans, the API key handling every command does before it starts
// the tool, and the error classification and user text over 1 MiB of tool output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"

namespace {

using namespace tarnwig::cloud;

// As the tool prints it: four-blank indent, every member of the API's instance.
std::string InstanceList(int n) {
  // Builds the listing by hand in the tool's printed layout, closing with a "meta" object whose
  // total is n and whose next and prev links are empty.
  std::string out = "{\n    \"instances\": [\n";
  for (int i = 0; i < n; ++i) {
    // Each id ends in 100000000000 + i, so for i = 5 the tail is 100000000005; ids stay distinct
    // and all twelve digits long for every n used here.
    std::string id = "cb676a46-66fd-4dfb-b839-" + std::to_string(100000000000 + i);
    // A comma and newline go before every element but the first, so the array stays valid JSON.
    if (i) out += ",\n";
    out += R"(        {
            "id": ")" +
           id + R"(",
            "os": "Ubuntu 24.04 LTS x64",
            "ram": 1024,
            "disk": 25,
            "plan": "vc2-1c-1gb",
            "main_ip": "192.0.2.123",
            "vpc_only": false,
            "vcpu_count": 1,
            "region": "ewr",
            "date_created": "2026-10-10T01:56:20+00:00",
            "status": "active",
            "allowed_bandwidth": 1024,
            "netmask_v4": "255.255.254.0",
            "gateway_v4": "192.0.2.1",
            "power_status": "running",
            "server_status": "ok",
            "v6_network": "2001:db8:1000::",
            "v6_main_ip": "2001:db8:1000:0:5400:3ff:fe1d:1",
            "v6_network_size": 64,
            "label": "web-)" +
           std::to_string(i) + R"(",
            "internal_ip": "",
            "kvm": "https://my.vultr.com/subs/vps/novnc/api.php?data=FAKEKVM1",
            "hostname": "web",
            "os_id": 2284,
            "app_id": 0,
            "image_id": "",
            "snapshot_id": "",
            "firewall_group_id": "",
            "features": ["ipv6"],
            "tags": ["TARNWIG"],
            "user_scheme": "root"
        })";
  }
  return out + "\n    ],\n    \"meta\": {\n        \"total\": " + std::to_string(n) +
         ",\n        \"links\": {\n            \"next\": \"\",\n            \"prev\": \"\"\n        }\n    }\n}\n";
}

// Plans as one-line objects with the same cost of 5 and the same 32 locations, "sgp" among them;
// the id for i = 1 is "vc2-1c-1gb", the plan every fake instance names.
std::string PlanList(int n) {
  std::string out = "{\n    \"plans\": [\n";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",\n";
    out +=
        R"(        {"id": "vc2-)" + std::to_string(i) +
        R"(c-1gb", "vcpu_count": 1, "ram": 1024, "disk": 25, "disk_count": 1, "bandwidth": 1024, "monthly_cost": 5, "type": "vc2", "locations": ["ewr", "ord", "dfw", "sea", "lax", "atl", "ams", "lhr", "fra", "sjc", "syd", "yto", "cdg", "nrt", "waw", "mad", "icn", "mia", "sgp", "sto", "mex", "mel", "bom", "jnb", "tlv", "blr", "del", "scl", "itm", "man", "hnl", "sao"]})";
  }
  return out + "\n    ],\n    \"meta\": {\"total\": " + std::to_string(n) +
         ", \"links\": {\"next\": \"\", \"prev\": \"\"}}\n}\n";
}

void BM_ParseInstanceList5000(benchmark::State& state) {
  const std::string json = InstanceList(5000);
  // The price map holds only that one plan, so each instance's plan has a price.
  const std::map<std::string, double> prices{{"vc2-1c-1gb", 5}};
  // One fixed time for all iterations, so every box is built against the same now.
  const auto now = std::chrono::system_clock::now();
  // As the listing reads a page: each box made as its instance is read.
  for (auto _ : state) {
    // A fresh vector per iteration; reserving 5 000 slots keeps push_back from reallocating while
    // the 5 000 instances are read.
    std::vector<tarnwig::models::Box> boxes;
    boxes.reserve(5000);
    // The first callback turns each instance into a box as it is read; the second empties the
    // boxes collected so far.
    auto next = vultr::ScanInstances(
        json, [&](const vultr::Instance& in) { boxes.push_back(vultr::InstanceToBox(in, prices, now)); },
        [&] { boxes.clear(); });
    // Both the scan's return and the boxes are passed to DoNotOptimize, so neither the parse nor
    // the conversion can be dropped.
    benchmark::DoNotOptimize(next);
    benchmark::DoNotOptimize(boxes);
  }
  // The input's size in bytes goes beside the time, so a rate per byte can be worked out.
  state.counters["bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_ParseInstanceList5000)->Unit(benchmark::kMillisecond);

void BM_RegionOffersFrom1000Plans(benchmark::State& state) {
  const std::string json = PlanList(1000);
  const tarnwig::models::Region record{"sgp", "vultr", "sgp", "Singapore", 1.35, 103.8};
  for (auto _ : state) {
    // The 1 000 plans are parsed again in each iteration, so the time covers the parse plus
    // building the "sgp" offers.
    auto plans = vultr::ParsePlans(json);
    auto offers = vultr::PlansToOffers(plans->items, "sgp", record);
    benchmark::DoNotOptimize(offers);
  }
}
BENCHMARK(BM_RegionOffersFrom1000Plans)->Unit(benchmark::kMillisecond);

void BM_PlanPriceMap1000(benchmark::State& state) {
  const std::string json = PlanList(1000);
  for (auto _ : state) {
    auto plans = vultr::ParsePlans(json);
    std::map<std::string, double> prices;
    // Every plan id is distinct, so the map ends with 1 000 entries, each priced at 5.
    for (const auto& p : plans->items) prices[p.id] = p.monthlyCost;
    benchmark::DoNotOptimize(prices);
  }
}
BENCHMARK(BM_PlanPriceMap1000)->Unit(benchmark::kMillisecond);

// What every command does before the tool starts: the restore test and the key lookup.
void BM_KeyHandlingPerCommand(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps runs that overlap from sharing a config file.
  fs::path home = fs::temp_directory_path() / ("vultr-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  // A config with an output line and an api-key line; HOME then points here and both
  // XDG_CONFIG_HOME and VULTR_API_KEY are unset before the loop.
  std::ofstream(home / ".vultr-cli.yaml") << "output: json\napi-key: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("VULTR_API_KEY");
  for (auto _ : state) benchmark::DoNotOptimize(withVultrAPIEnv());
  std::error_code ec;  // the activity log may still be writing there
  // The error_code overload reports a failed removal instead of throwing, so the benchmark still
  // ends normally.
  fs::remove_all(home, ec);
}
BENCHMARK(BM_KeyHandlingPerCommand)->Unit(benchmark::kMicrosecond);

std::string ErrorText() {
  // Repeats one warning line until the noise passes 1 MiB, so the JSON error body comes only after
  // all of it.
  std::string noise;
  while (noise.size() < (1u << 20)) noise += "warning: retrying request {attempt} after a short pause\n";
  return "exit status 1: " + noise +
         R"(Error: error creating instance : {"error":"Plan is not available","status":400})";
}

void BM_ParseVultrError1MiB(benchmark::State& state) {
  const std::string text = ErrorText();
  for (auto _ : state) benchmark::DoNotOptimize(ParseVultrError(text));
}
BENCHMARK(BM_ParseVultrError1MiB)->Unit(benchmark::kMillisecond);

void BM_FormatVultrError1MiB(benchmark::State& state) {
  std::string text = ErrorText();
  // Every brace becomes a dot, in the noise's "{attempt}" and in the closing body alike, so the
  // body no longer has its object form.
  for (char& c : text) {
    if (c == '{' || c == '}') c = '.';  // unclassified: the cleaned message is cut
  }
  // The 1 MiB text is prepared once outside the loop, so only the formatting is timed.
  for (auto _ : state) benchmark::DoNotOptimize(FormatVultrUserFriendlyError(text, kVultrConsoleURL, "/logs"));
}
BENCHMARK(BM_FormatVultrError1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
// BENCHMARK_MAIN supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
