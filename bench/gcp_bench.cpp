// The GCP adapter's hot paths: a 5 000-instance list as `gcloud compute instances list
// --format=json` prints it, read and listed as boxes, 1 000 machine types to priced offers,
// one 5 000-SKU catalogue page, the price file load, and the runner's cost per run over a
// bare spawn of the tool.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/cloud/gcp/gcp_parse.hpp"

// Benchmarks the GCP adapter on synthetic input built in memory: parsing a large instance list,
// turning machine types into priced offers, reading one billing page into a price table, loading
// the price file through GCPProvider, listing boxes from a canned runner with a cached offer, and
// running the real runner against a bare spawn of a do-nothing gcloud. The fixtures that change
// the environment (APPDATA, PATH) make their own temporary folders named by the process ID and
// remove them when they go, so each benchmark that needs one builds its own. The process
// environment declared here is handed to posix_spawn so the spawned tool sees the changed PATH.
extern char** environ;

namespace {

namespace gcp = tarnwig::cloud::gcp;
namespace fs = std::filesystem;

// Builds a JSON array of n full instance records, each with its own name, disk, selfLink and tag;
// a comma goes before every record but the first, so the array stays valid. The external IP's last
// octet wraps at 250, e.g. i = 251 gives 203.0.113.1.
std::string InstanceList(int n) {
  std::string out = "[\n";
  for (int i = 0; i < n; ++i) {
    // IDs start from a 19-digit base as long long, so i is added without int overflow.
    std::string id = std::to_string(4000000000000000000LL + i), name = "box-" + std::to_string(i);
    std::string zone = "https://www.googleapis.com/compute/v1/projects/my-project-123/zones/us-central1-a";
    if (i) out += ",\n";
    out +=
        R"({"canIpForward": false, "cpuPlatform": "Intel Broadwell", "creationTimestamp": "2024-05-01T10:20:30.123-07:00",)"
        R"( "deletionProtection": false, "disks": [{"architecture": "X86_64", "autoDelete": true, "boot": true,)"
        R"( "deviceName": ")" +
        name +
        R"(", "diskSizeGb": "10", "guestOsFeatures": [{"type": "UEFI_COMPATIBLE"},)"
        R"( {"type": "VIRTIO_SCSI_MULTIQUEUE"}, {"type": "GVNIC"}], "index": 0, "interface": "SCSI", "kind": "compute#attachedDisk",)"
        R"( "licenses": ["https://www.googleapis.com/compute/v1/projects/debian-cloud/global/licenses/debian-12-bookworm"],)"
        R"( "mode": "READ_WRITE", "source": ")" +
        zone + "/disks/" + name +
        R"(", "type": "PERSISTENT"}],)"
        R"( "fingerprint": "abcdEFGH123=", "id": ")" +
        id +
        R"(", "kind": "compute#instance", "labelFingerprint": "42WmSpB8rSM=",)"
        R"( "machineType": ")" +
        zone +
        R"(/machineTypes/e2-medium", "metadata": {"fingerprint": "xyz=", "items": [{"key": "ssh-keys",)"
        R"( "value": "ann:ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMineMineMineMineMineMineMineMineMineMineMine ann@laptop"}],)"
        R"( "kind": "compute#metadata"}, "name": ")" +
        name +
        R"(", "networkInterfaces": [{"accessConfigs": [{"kind":)"
        R"( "compute#accessConfig", "name": "External NAT", "natIP": "203.0.113.)" +
        std::to_string(i % 250) +
        R"(", "networkTier": "PREMIUM", "type": "ONE_TO_ONE_NAT"}], "fingerprint": "nic=", "kind": "compute#networkInterface",)"
        R"( "name": "nic0", "network": "https://www.googleapis.com/compute/v1/projects/my-project-123/global/networks/default",)"
        R"( "networkIP": "10.128.0.2", "stackType": "IPV4_ONLY", "subnetwork": "https://www.googleapis.com/compute/v1/projects/)"
        R"(my-project-123/regions/us-central1/subnetworks/default"}], "scheduling": {"automaticRestart": true,)"
        R"( "onHostMaintenance": "MIGRATE", "preemptible": false, "provisioningModel": "STANDARD"},)"
        R"( "selfLink": ")" +
        zone + "/instances/" + name +
        R"(", "serviceAccounts": [{"email": "123-compute@developer.gserviceaccount.com",)"
        R"( "scopes": ["https://www.googleapis.com/auth/devstorage.read_only", "https://www.googleapis.com/auth/logging.write"]}],)"
        R"( "shieldedInstanceConfig": {"enableIntegrityMonitoring": true, "enableSecureBoot": false, "enableVtpm": true},)"
        R"( "startRestricted": false, "status": "RUNNING", "tags": {"fingerprint": "t=", "items": ["tarnwig-)" +
        name + R"("]}, "zone": ")" + zone + R"("})";
  }
  return out + "\n]\n";
}

// The JSON is built once outside the loop, so only parsing is timed; bytes processed is iterations
// times input size, giving throughput in the report.
void BM_ReadInstances5000(benchmark::State& state) {
  const std::string json = InstanceList(5000);
  for (auto _ : state) {
    auto r = gcp::ParseInstances(json);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ReadInstances5000)->Unit(benchmark::kMillisecond);

// Each record's guestCpus runs 2 to 65 (2 + i % 64), memoryMb is 8192 + i, and names cycle over
// six families with i appended, e.g. i = 7 gives "n1-standard-7".
void BM_MachineTypesToOffers1000(benchmark::State& state) {
  const char* families[] = {"e2-standard-", "n1-standard-", "n2-highmem-",
                            "a2-highgpu-",  "c3-standard-", "m1-ultramem-"};
  std::string json = "[";
  for (int i = 0; i < 1000; ++i) {
    if (i) json += ",";
    json +=
        R"({"creationTimestamp": "1969-12-31T16:00:00.000-08:00", "description": "2 vCPUs, 8 GB RAM", "guestCpus": )" +
        std::to_string(2 + i % 64) + R"(, "id": "90)" + std::to_string(i) +
        R"(", "imageSpaceGb": 0, "isSharedCpu": false, "kind": "compute#machineType", "maximumPersistentDisks": 128,)"
        R"( "maximumPersistentDisksSizeGb": "263168", "memoryMb": )" +
        std::to_string(8192 + i) + R"(, "name": ")" + families[i % 6] + std::to_string(i) +
        R"(", "zone": "us-central1-a"})";
  }
  json += "]";
  // The table has keys only for n1 and e2 in us-central1, so four of the six families find none of
  // their keys in it.
  gcp::PriceTable prices = {
      {"us-central1", {{"n1-core", 0.03}, {"n1-ram", 0.004}, {"e2-core", 0.02}, {"e2-ram", 0.003}}}};
  tarnwig::models::Region region{"us-central1", "gcp", "us-central1", "Council Bluffs", 41.26, -95.86};
  // Parsing stays inside the loop, so each iteration times parsing and offer building together.
  for (auto _ : state) {
    auto types = gcp::ParseMachineTypes(json);
    auto offers = gcp::BuildOffers(*types, region, &prices);
    benchmark::DoNotOptimize(offers);
  }
}
BENCHMARK(BM_MachineTypesToOffers1000)->Unit(benchmark::kMillisecond);

// Builds one catalogue page of n SKUs. Descriptions cycle over five; resourceFamily is Storage
// exactly when the storage description is used (i % 5 == 2), and usageType is Preemptible on every
// seventh. For i = 14 that is the Paris N2 core, Compute, Preemptible, 21811014 nanos. A
// nextPageToken closes the page.
std::string BillingPage(int n) {
  const char* descriptions[] = {"N1 Predefined Instance Core running in Americas", "E2 Instance Ram running in EMEA",
                                "Storage PD Capacity in Sydney", "Network Inter Zone Egress",
                                "N2 Instance Core running in Paris"};
  std::string out = R"({"skus": [)";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out +=
        R"({"name": "services/6F81-5844-456A/skus/)" + std::to_string(100000 + i) + R"(", "skuId": ")" +
        std::to_string(100000 + i) + R"(", "description": ")" + descriptions[i % 5] +
        R"(", "category": {"serviceDisplayName": "Compute Engine", "resourceFamily": ")" +
        (i % 5 == 2 ? "Storage" : "Compute") + R"(", "resourceGroup": "CPU", "usageType": ")" +
        (i % 7 == 0 ? "Preemptible" : "OnDemand") +
        R"("}, "serviceRegions": ["us-central1", "us-east1", "europe-west1"], "pricingInfo": [{"summary": "",)"
        R"( "pricingExpression": {"usageUnit": "h", "displayQuantity": 1, "tieredRates": [{"startUsageAmount": 0,)"
        R"( "unitPrice": {"currencyCode": "USD", "units": "0", "nanos": )" +
        std::to_string(21811000 + i) +
        R"(}}], "usageUnitDescription": "hour", "baseUnit": "s", "baseUnitDescription": "second",)"
        R"( "baseUnitConversionFactor": 3600}, "currencyConversionRate": 1, "effectiveTime": "2024-05-01T00:00:00Z"}],)"
        R"( "serviceProviderName": "Google", "geoTaxonomy": {"type": "MULTI_REGIONAL", "regions": ["us-central1"]}})";
  }
  return out + R"(], "nextPageToken": "next"})";
}

void BM_BillingPage5000(benchmark::State& state) {
  const std::string body = BillingPage(5000);
  for (auto _ : state) {
    // A fresh table each iteration keeps one page's entries from piling up across iterations.
    gcp::PriceTable table;
    auto next = gcp::AddBillingPage(body, table);
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_BillingPage5000)->Unit(benchmark::kMillisecond);

// A configuration folder with a fresh price file of 40 regions.
struct PriceFileSetup {
  fs::path dir = fs::temp_directory_path() / ("tarnwig-gcp-bench-" + std::to_string(::getpid()));
  // Points APPDATA at the folder and writes the price file into its murvane/tarnwig subfolder: 40
  // regions with six keys each, priced 0.01 × (r + 1), so region-0 has 0.01 and region-39 has
  // 0.40.
  PriceFileSetup() {
    fs::create_directories(dir / "murvane" / "tarnwig");
    ::setenv("APPDATA", dir.c_str(), 1);
    gcp::PriceTable t;
    for (int r = 0; r < 40; ++r) {
      for (const char* k : {"n1-core", "n1-ram", "e2-core", "e2-ram", "n2-core", "n2-ram"})
        t["region-" + std::to_string(r)][k] = 0.01 * (r + 1);
    }
    // The text comes from PriceFileText, so it is in the same format the loader reads.
    std::ofstream(dir / "murvane" / "tarnwig" / tarnwig::cloud::kGCPPriceFile) << gcp::PriceFileText(t);
  }
  ~PriceFileSetup() {
    // The activity-log writer may still be writing below it: removing the folder under it
    // fails, and a throw here ends the program.
    tarnwig::activitylog::Flush();
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A console that prints nothing, reads empty lines and secrets, fails every Run and returns 1 from
// RunInteractive.
class NoConsole : public tarnwig::cloud::Console {
 public:
  void Print(std::string_view) override {}
  std::string ReadLine() override { return {}; }
  std::string ReadSecret() override { return {}; }
  tarnwig::Result<tarnwig::platform::RunResult> Run(const tarnwig::platform::RunOptions&) override {
    return tarnwig::platform::Fail("no token in benchmarks");
  }
  tarnwig::Result<int> RunInteractive(const std::vector<std::string>&,
                                      const std::vector<std::pair<std::string, std::string>>&) override {
    return 1;
  }
  void OpenBrowser(const std::string&) override {}
};

void BM_PriceFileLoad(benchmark::State& state) {
  PriceFileSetup setup;
  NoConsole console;
  // No database is given; the size check below confirms the file written by the setup was read,
  // and the run is marked as an error otherwise.
  tarnwig::cloud::GCPProvider p(nullptr, std::make_shared<tarnwig::cloud::RealGcloudRunner>(), console);
  for (auto _ : state) {
    auto t = p.fetchGCPPrices();
    if (!t || t->size() != 40) state.SkipWithError("price file not read");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_PriceFileLoad)->Unit(benchmark::kMicrosecond);

// A listing of 5 000 boxes of one machine type as the dashboard refresh takes it, the
// tool's answer given: reading, places and the cached shapes and prices of the region.
class ListedRunner : public tarnwig::cloud::CommandRunner {
 public:
  // Returns the same list with no error for every command, whatever its arguments or time limit.
  explicit ListedRunner(std::string list) : list_(std::move(list)) {}
  tarnwig::cloud::CommandOutput Run(const std::vector<std::string>&) override { return {list_, std::nullopt}; }
  tarnwig::cloud::CommandOutput RunWithin(const std::vector<std::string>& a, std::chrono::milliseconds) override {
    return Run(a);
  }

 private:
  std::string list_;
};

void BM_ListBoxes5000(benchmark::State& state) {
  PriceFileSetup setup;
  // The database lives in the setup's folder, so it is removed with it.
  auto db = tarnwig::db::DB::New((setup.dir / "list.db").string());
  if (!db) {
    state.SkipWithError("no database");
    return;
  }
  // One e2-medium offer at 0.0335 an hour is cached under the us-central1 offers key; every listed
  // instance is e2-medium in us-central1-a, and the loop's CostPerMonth check confirms the first
  // box was priced.
  tarnwig::models::Offer o;
  o.Cloud = "gcp";
  o.ProviderSKU = "e2-medium";
  o.VCPU = 2;
  o.RAMGb = 4;
  o.PricePerHour = 0.0335;
  (void)(*db)->SetCache("gcp:offers:us-central1", tarnwig::models::OffersToJSON({o}));
  NoConsole console;
  tarnwig::cloud::GCPProvider p(*db, std::make_shared<ListedRunner>(InstanceList(5000)), console);
  for (auto _ : state) {
    auto boxes = p.ListBoxes("my-project-123");
    // The run is marked as an error unless all 5 000 boxes come back and the first has a positive
    // monthly cost.
    if (!boxes || boxes->size() != 5000 || (*boxes)[0].CostPerMonth <= 0) state.SkipWithError("not listed");
    benchmark::DoNotOptimize(boxes);
  }
}
BENCHMARK(BM_ListBoxes5000)->Unit(benchmark::kMillisecond);

// A `gcloud` on PATH that does nothing: the runner's own cost shows against a bare spawn.
struct TrueTool {
  // The old PATH is saved before the tool folder is put first, and the destructor restores it.
  fs::path dir = fs::temp_directory_path() / ("tarnwig-gcp-bench-tool-" + std::to_string(::getpid()));
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  TrueTool() {
    fs::create_directories(dir);
    // A symlink to /bin/true: the tool exits at once with no output.
    fs::create_symlink("/bin/true", dir / "gcloud");
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  }
  ~TrueTool() {
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
  }
};

void BM_BareSpawnOfTheTool(benchmark::State& state) {
  TrueTool tool;
  std::string path = (tool.dir / "gcloud").string();
  // posix_spawn takes a mutable argv, hence the non-const data of the path string.
  char* argv[] = {path.data(), nullptr};
  // Each iteration spawns the tool and waits for it, so one iteration is a full process start and
  // exit.
  for (auto _ : state) {
    pid_t pid;
    posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    int status;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BareSpawnOfTheTool)->Unit(benchmark::kMicrosecond);

void BM_GcloudRunner(benchmark::State& state) {
  TrueTool tool;
  // The setup is used here only for the APPDATA folder it sets.
  PriceFileSetup logs;  // the activity log goes to a folder of its own
  tarnwig::cloud::RealGcloudRunner runner;
  for (auto _ : state) {
    // The tool ignores its arguments, so the gap to the bare spawn is the runner's own cost per
    // run.
    auto r = runner.Run({"compute", "instances", "list", "--format=json"});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GcloudRunner)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
