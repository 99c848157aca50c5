// The AWS adapter on its real paths: ListBoxes over 17 regions and a cold GetImages with a
// seam runner that answers each call in 100 ms, and the readers of the largest answers
// (5 000 instances, a price list of 1 000 products of 3 KB, 900 instance types).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_parse.hpp"

namespace {

using tarnwig::cloud::AWSProvider;
using tarnwig::cloud::CommandOutput;
namespace aws = tarnwig::cloud::aws;

// Every answer of SlowRunner sleeps this long first, so with real time the measured figure shows
// how many calls the adapter makes one after another and how many it overlaps.
constexpr auto kCallTime = std::chrono::milliseconds(100);

// One instance as compact JSON text, ready to be spliced into the nested arrays of a
// describe-instances answer; an untagged row gets a JSON null for ManagedBy rather than an absent
// key.
std::string InstanceRow(const std::string& id, bool tagged) {
  return nlohmann::json{{"InstanceId", id},
                        {"Name", "box-" + id},
                        {"State", "running"},
                        {"InstanceType", "t3.micro"},
                        {"PublicIpAddress", "203.0.113.10"},
                        {"PrivateIpAddress", "10.0.0.10"},
                        {"AvailabilityZone", "us-east-1a"},
                        {"KeyName", "tarnwig-key"},
                        {"ManagedBy", tagged ? nlohmann::json("TARNWIG") : nlohmann::json()},
                        {"ImageId", "ami-0a1b2c3d4e5f00002"},
                        {"PlatformDetails", "Linux/UNIX"}}
      .dump();
}

// Every call takes 100 ms; the answers are those of a region with two instances.
class SlowRunner : public tarnwig::cloud::CommandRunner {
 public:
  // pricing counts the pricing calls in flight right now, and peakPricing keeps the highest count
  // seen, which is read after the provider is gone.
  std::atomic<int> running{0}, peakPricing{0}, pricing{0};
  CommandOutput Run(const std::vector<std::string>& args) override {
    const bool price = args[0] == "pricing";
    if (price) {
      // Raises peakPricing to now only when now is larger: on failure compare_exchange_weak
      // reloads seen, and the loop stops once another thread has stored a value at least as high.
      // Example: peak 1, a second call arrives, now 2, peak becomes 2.
      int now = ++pricing;
      for (int seen = peakPricing; now > seen && !peakPricing.compare_exchange_weak(seen, now);) {}
    }
    std::this_thread::sleep_for(kCallTime);
    // Decremented only after the sleep, so calls that sleep at the same time are counted together.
    if (price) --pricing;
    // The verb is the second argument when there is one, e.g. {"ec2", "describe-regions", ...}
    // gives "describe-regions"; a call with a single argument uses that one.
    const std::string& verb = args.size() > 1 ? args[1] : args[0];
    if (verb == "describe-regions") {
      // 17 regions with price-list locations, so every one queues a price fetch.
      nlohmann::json names = {"us-east-1",      "us-east-2",    "us-west-1",      "us-west-2",      "af-south-1",
                              "ap-east-1",      "ap-south-1",   "ap-northeast-1", "ap-northeast-2", "ap-southeast-1",
                              "ap-southeast-2", "ca-central-1", "eu-central-1",   "eu-west-1",      "eu-west-2",
                              "eu-west-3",      "eu-north-1"};
      return {names.dump(), std::nullopt};
    }
    // One reservation per inner array, two instances in all, one of them tagged, for every region
    // asked; 17 regions give the 34 rows checked below.
    if (verb == "describe-instances")
      return {"[[" + InstanceRow("i-0a1", true) + "],[" + InstanceRow("i-0a2", false) + "]]", std::nullopt};
    if (verb == "describe-instance-types")
      return {R"([{"InstanceType":"t3.micro","VCpus":2,"MemoryMiB":1024}])", std::nullopt};
    if (verb == "describe-images") {
      // A call whose last argument is "text" gets the bare image id on one line; any other
      // describe-images call gets the JSON list.
      if (args.back() == "text") return {"ami-0a1b2c3d4e5f00002\n", std::nullopt};
      return {R"([{"ImageId":"ami-0a1b2c3d4e5f00002","Name":"ubuntu/images/x"}])", std::nullopt};
    }
    // Any verb not matched above, whether a pricing call or not, fails after its 100 ms with empty
    // output.
    return {"", tarnwig::Error("exit status 255")};
  }
};

void BM_AWSListBoxes17Regions(benchmark::State& state) {
  int peak = 0;
  for (auto _ : state) {
    // Building the runner and provider is paused, so only ListBoxes itself is timed.
    state.PauseTiming();
    auto runner = std::make_shared<SlowRunner>();
    auto p = std::make_unique<AWSProvider>(nullptr, runner);
    state.ResumeTiming();
    auto boxes = p->ListBoxes("");
    benchmark::DoNotOptimize(boxes);
    state.PauseTiming();
    // 34 is 17 regions times the two instances of each answer.
    if (!boxes || boxes->size() != 34) state.SkipWithError("wrong listing");
    // Still paused, so the wait for the price fetches is not counted in the listing's time, and
    // every fetch has ended before the peak is read.
    p.reset();  // waits for the background price fetches
    peak = std::max(peak, runner->peakPricing.load());
    state.ResumeTiming();
  }
  state.counters["peak_price_fetches"] = peak;
}
// Real time, because the cost is sleep in the runner rather than CPU of the benchmark thread.
BENCHMARK(BM_AWSListBoxes17Regions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AWSGetImagesCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new runner and provider in every iteration, with no database, so nothing from an earlier
    // iteration is kept by this provider.
    auto p = std::make_unique<AWSProvider>(nullptr, std::make_shared<SlowRunner>());
    state.ResumeTiming();
    auto names = p->GetImages("us-east-1");
    benchmark::DoNotOptimize(names);
    if (!names || names->size() != 16) state.SkipWithError("wrong image list");
  }
}
BENCHMARK(BM_AWSGetImagesCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AWSParseInstances5000(benchmark::State& state) {
  std::string text = "[";
  // 2 500 reservations of two rows give 5 000 instances; only the first row of each odd i is
  // tagged, e.g. i = 1 gives "i-010002" tagged and "i-010003" not, so 1 250 rows are tagged.
  for (int i = 0; i < 2500; ++i) {
    if (i) text += ",";
    text += "[" + InstanceRow("i-0" + std::to_string(10000 + 2 * i), i % 2) + "," +
            InstanceRow("i-0" + std::to_string(10001 + 2 * i), false) + "]";
  }
  text += "]";
  for (auto _ : state) {
    auto rows = aws::ParseInstances(text);
    if (!rows || rows->size() != 5000) state.SkipWithError("wrong rows");
    benchmark::DoNotOptimize(rows);
  }
  // Reported as bytes of answer text read per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AWSParseInstances5000)->Unit(benchmark::kMillisecond);

void BM_AWSParsePriceList1000(benchmark::State& state) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    const std::string t = "m" + std::to_string(i) + ".large", sku = "SKU" + std::to_string(100000 + i);
    nlohmann::json attrs = {{"instanceType", t}, {"location", "US East (N. Virginia)"}, {"operatingSystem", "Linux"}};
    // Adds "attributeN" entries until the attributes alone dump to 2 200 bytes; the product, terms
    // and sku then bring each product to roughly 3 KB.
    for (int k = 0; attrs.dump().size() < 2200; ++k)
      attrs["attribute" + std::to_string(k)] = "some value of the product";
    nlohmann::json product = {
        {"product", {{"productFamily", "Compute Instance"}, {"attributes", attrs}, {"sku", sku}}},
        {"serviceCode", "AmazonEC2"},
        {"terms",
         {{"OnDemand",
           {{sku + ".JRTCKXETXF",
             {{"priceDimensions",
               {{sku + ".JRTCKXETXF.6YS6EN2CT7",
                 {{"unit", "Hrs"}, {"pricePerUnit", {{"USD", "0.0960000000"}}}, {"description", "$0.096 per hour"}}}}},
              {"sku", sku},
              {"effectiveDate", "2024-10-01T00:00:00Z"}}}}}}}};
    // The product is pushed as its dump, a string, so PriceList holds JSON text inside JSON,
    // escaped, and the reader has to parse each entry a second time.
    list.push_back(product.dump());
  }
  const std::string text = nlohmann::json{{"FormatVersion", "aws_v1"}, {"PriceList", list}}.dump();
  for (auto _ : state) {
    auto prices = aws::ParsePriceList(text);
    if (!prices || prices->size() != 1000) state.SkipWithError("wrong prices");
    benchmark::DoNotOptimize(prices);
  }
  // The average size of a product in the answer, envelope included, for checking the intended 3
  // KB.
  state.counters["bytes_per_product"] = static_cast<double>(text.size()) / 1000;
}
BENCHMARK(BM_AWSParsePriceList1000)->Unit(benchmark::kMillisecond);

void BM_AWSTypesToOffers900(benchmark::State& state) {
  nlohmann::json types = nlohmann::json::array();
  for (int i = 0; i < 900; ++i) {
    types.push_back(
        {{"InstanceType", "c" + std::to_string(i) + ".xlarge"},
         {"VCpuInfo",
          {{"DefaultVCpus", 4},
           {"DefaultCores", 2},
           {"DefaultThreadsPerCore", 2},
           {"ValidCores", {1, 2}},
           {"ValidThreadsPerCore", {1, 2}}}},
         {"MemoryInfo", {{"SizeInMiB", 8192}}},
         {"ProcessorInfo",
          {{"SupportedArchitectures", {"x86_64"}}, {"SustainedClockSpeedInGhz", 3.5}, {"Manufacturer", "Intel"}}}});
  }
  const std::string text = types.dump();
  const tarnwig::models::Region region{"us-east-1", "aws", "us-east-1", "", 0, 0};
  // The price map is built once outside the loop; only parsing and the turn into offers are timed.
  const aws::PriceMap prices = aws::EstimatePrices("us-east-1");
  for (auto _ : state) {
    auto parsed = aws::ParseInstanceTypes(text);
    auto offers = aws::TypesToOffers(*parsed, region, prices);
    if (offers.size() != 900) state.SkipWithError("wrong offers");
    benchmark::DoNotOptimize(offers);
  }
}
BENCHMARK(BM_AWSTypesToOffers900)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
