// The Azure adapter on its real paths with answers served through its seams: ListBoxes
// over 1 000 VMs with 60 locations of cached offers, a location's offers from 1 000 sizes
// and 10 000 price items, a cached location from memory and from the answer cache, and
// one Azure log entry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "internal/cloud/azure/azure.hpp"
#include "internal/platform/strings.hpp"

namespace {

using namespace tarnwig;

// Answers are looked up by the arguments joined with JoinArgs, so a key must match the call
// exactly; an unknown call fails with exit status 1. runs counts every call, failed ones included.
class AnswerRunner : public cloud::CommandRunner {
 public:
  std::map<std::string, std::string> answers;
  int runs = 0;
  cloud::CommandOutput Run(const std::vector<std::string>& args) override {
    ++runs;
    auto it = answers.find(platform::JoinArgs(args));
    if (it == answers.end()) return {"", Error("exit status 1")};
    return {it->second, std::nullopt};
  }
};

// Every GET, whatever the request, gets status 200 and the same body.
class AnswerHTTP : public platform::HTTPClient {
 public:
  std::string body;
  Result<platform::HTTPResponse> Get(const platform::HTTPRequest&) override {
    return platform::HTTPResponse{200, body};
  }
};

std::string Loc(int i) { return "loc" + std::to_string(i); }
std::string Size(int i) { return "Standard_D" + std::to_string(i) + "s_v5"; }

// n sizes whose cores cycle through 1 to 64 and memory through 1 to 32 GiB, e.g. i = 65 gives
// Standard_D65s_v5 with 2 cores and 2048 MB.
std::string SizesJSON(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    out += (i ? "," : "") + std::string(R"({"name":")") + Size(i) + R"(","numberOfCores":)" +
           std::to_string(1 + i % 64) + R"(,"memoryInMb":)" + std::to_string(1024 * (1 + i % 32)) +
           R"(,"maxDataDiskCount":4})";
  }
  return out + "]";
}

// n price items spread over the first `sizes` size names by i % sizes, so 10 000 items over 1 000
// sizes give ten items per size; the price cycles through 0.01 to 0.97, and every item with i % 3
// == 0 is a Spot one. Example: i = 3 gives Standard_D3s_v5 at 0.04, "D2s v5 Spot".
std::string PricesJSON(int n, int sizes) {
  std::string out = R"({"Items":[)";
  for (int i = 0; i < n; ++i) {
    out += (i ? "," : "") + std::string(R"({"armSkuName":")") + Size(i % sizes) + R"(","retailPrice":)" +
           std::to_string(0.01 * (1 + i % 97)) +
           R"(,"unitOfMeasure":"1 Hour","productName":"Virtual Machines","skuName":")" +
           (i % 3 ? "D2s v5" : "D2s v5 Spot") + R"(","meterName":"D2s v5"})";
  }
  return out + "]}";
}

void BM_ListBoxes1000VMs60CachedLocations(benchmark::State& state) {
  auto db = *db::DB::New(":memory:");
  // 60 locations of 700 offers each, stored in the answer cache under "azure:offers:" and the
  // location name.
  for (int l = 0; l < 60; ++l) {
    std::vector<models::Offer> offers;
    for (int s = 0; s < 700; ++s) {
      models::Offer o;
      o.Cloud = "azure";
      o.Region = {Loc(l), "azure", Loc(l), "", 0, 0};
      o.ProviderSKU = Size(s);
      o.VCPU = 2;
      o.RAMGb = 8;
      o.PricePerHour = 0.1;
      offers.push_back(o);
    }
    (void)db->SetCache("azure:offers:" + Loc(l), models::OffersToJSON(offers));
  }
  std::string vms = "[";
  for (int i = 0; i < 1000; ++i) {
    // VM i is placed in location i % 60 with size i % 700, so every VM's location and size appear
    // among the cached offers.
    vms += (i ? "," : "") + std::string(R"({"name":"vm)") + std::to_string(i) + R"(","id":"/x/)" + std::to_string(i) +
           R"(","location":")" + Loc(i % 60) +
           R"(","resourceGroup":"rg","powerState":"VM running","publicIps":"1.2.3.4",)"
           R"("hardwareProfile":{"vmSize":")" +
           Size(i % 700) +
           R"("},"storageProfile":{"imageReference":{"offer":"o","sku":"s"},"osDisk":{"osType":"Linux"}}})";
  }
  vms += "]";
  auto runner = std::make_shared<AnswerRunner>();
  // Answered with empty output and no error, so that call succeeds.
  runner->answers["account set --subscription s"] = "";
  runner->answers["vm list -d -o json"] = vms;
  cloud::AzureProvider p(db, runner);
  // Arg 1 times only the read of all offer caches, as a share of the full listing timed with Arg
  // 0.
  if (state.range(0) == 1) {
    for (auto _ : state) benchmark::DoNotOptimize(db->GetAllOfferCaches());  // the cache read alone
    return;
  }
  for (auto _ : state) {
    auto boxes = p.ListBoxes("s");
    benchmark::DoNotOptimize(boxes);
  }
}
BENCHMARK(BM_ListBoxes1000VMs60CachedLocations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LiveOffers1000Sizes10000Prices(benchmark::State& state) {
  auto runner = std::make_shared<AnswerRunner>();
  runner->answers["vm list-sizes --location eastus -o json"] = SizesJSON(1000);
  auto http = std::make_shared<AnswerHTTP>();
  http->body = PricesJSON(10000, 1000);
  for (auto _ : state) {
    cloud::AzureProvider p(nullptr, runner, http);  // nothing remembered: sizes and prices read each time
    auto offers = p.ListOffers("eastus");
    benchmark::DoNotOptimize(offers);
  }
}
BENCHMARK(BM_LiveOffers1000Sizes10000Prices)->Unit(benchmark::kMillisecond);

// The remembered offers of a location with 1 000 sizes, read `read` way after the first
// live list: by value (ListOffers) or, as the market reads them, the shared list itself.
template <class Read>
void CachedOffers(benchmark::State& state, Read read) {
  auto runner = std::make_shared<AnswerRunner>();
  runner->answers["vm list-sizes --location eastus -o json"] = SizesJSON(1000);
  auto http = std::make_shared<AnswerHTTP>();
  http->body = PricesJSON(10000, 1000);
  // The first ListOffers outside the loop is the only one that should start a process; the loop
  // then measures reads of what it remembered.
  cloud::AzureProvider p(nullptr, runner, http);
  (void)p.ListOffers("eastus");
  for (auto _ : state) {
    auto offers = read(p);
    benchmark::DoNotOptimize(offers);
  }
  // More than one run means a read in the loop went back to the tool instead of the remembered
  // offers.
  if (runner->runs != 1) state.SkipWithError("a process was started");
}

void BM_CachedOffersFromMemory(benchmark::State& state) {
  CachedOffers(state, [](cloud::AzureProvider& p) { return p.ListOffers("eastus"); });
}
BENCHMARK(BM_CachedOffersFromMemory)->Unit(benchmark::kMicrosecond);

void BM_CachedSharedOffersFromMemory(benchmark::State& state) {
  CachedOffers(state, [](cloud::AzureProvider& p) { return p.ListOffersShared("eastus"); });
}
BENCHMARK(BM_CachedSharedOffersFromMemory)->Unit(benchmark::kMicrosecond);

void BM_CachedOffersFromAnswerCache(benchmark::State& state) {
  auto db = *db::DB::New(":memory:");
  auto runner = std::make_shared<AnswerRunner>();
  runner->answers["vm list-sizes --location eastus -o json"] = SizesJSON(1000);
  auto http = std::make_shared<AnswerHTTP>();
  http->body = PricesJSON(10000, 1000);
  {
    // The warming provider lives only in this block, so its memory is gone and only the database
    // holds what it fetched.
    cloud::AzureProvider warm(db, runner, http);
    (void)warm.ListOffers("eastus");
  }
  for (auto _ : state) {
    cloud::AzureProvider p(db, runner, http);  // a new run: memory empty
    auto offers = p.ListOffers("eastus");
    benchmark::DoNotOptimize(offers);
  }
  // A single run over every iteration shows each new provider took its sizes from the database,
  // not from the tool.
  if (runner->runs != 1) state.SkipWithError("a process was started");
}
BENCHMARK(BM_CachedOffersFromAnswerCache)->Unit(benchmark::kMillisecond);

void BM_AzLogEntry(benchmark::State& state) {
  char dir[] = "/tmp/tarnwig-azbench-XXXXXX";
  // APPDATA is pointed at a fresh temporary folder only when one could be made, so the entries
  // land there.
  if (::mkdtemp(dir)) ::setenv("APPDATA", dir, 1);
  const std::string line = "CMD: az vm list -d -o json";
  for (auto _ : state) cloud::azLog(line);
}
BENCHMARK(BM_AzLogEntry)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
