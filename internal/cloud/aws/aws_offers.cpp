/*
 * Supplies the offer list for a region: instance types from describe-instance-types paired with
 * hourly prices. Prices come from the in-memory cache first, then from the database cache for up
 * to 24 hours. Failing both, regional estimates are used, and these trigger a background fetch
 * from the Pricing API. At most kPriceFetchSlots workers drain fetchQueue_ under fetchMu_. A
 * finished fetch replaces the region's map in cache_.prices and stores it in the database.
 */
#include <mutex>

#include "internal/platform/format.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_internal.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/geo/geo.hpp"

namespace tarnwig::cloud {
namespace {

constexpr auto kPriceAge = std::chrono::hours(24);
constexpr const char* kPricesKey = "aws:prices:%s";

}  // namespace

Result<std::vector<models::Offer>> AWSProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

Result<std::vector<models::Offer>> AWSProvider::ListOffersFresh(const std::string& region) {
  return listOffers(region, true);
}

// CachedOffers gets liveOffers as its loader; fresh is true only when called from ListOffersFresh.
Result<std::vector<models::Offer>> AWSProvider::listOffers(const std::string& region, bool fresh) {
  return CachedOffers(cacheMu_, cache_.offers, db_.get(), models::kCloudAWS, region, fresh,
                      [&] { return liveOffers(region); });
}

Result<std::vector<models::Offer>> AWSProvider::liveOffers(const std::string& region) {
  if (!aws::LooksLikeRegion(region)) return Fail("failed to list instance types: invalid region '" + region + "'");
  CommandOutput r = runner_->Run(
      {"ec2", "describe-instance-types", "--query", aws::kOfferTypesQuery, "--region", region, "--output", "json"});
  if (!r.ok()) return Wrapped("failed to list instance types", *r.error);
  auto types = aws::ParseInstanceTypes(r.output);
  if (!types) return Wrapped("failed to parse instance types", types.error());
  models::Region rec = OfferRegion(db_.get(), models::kCloudAWS, region);
  auto prices = fetchPrices(region);
  // fetchPrices returns a map on every path, so this dereference holds.
  return aws::TypesToOffers(*types, rec, *prices);
}

// An empty map in memory counts as a miss. A database entry is used only if ParsePriceMap accepts
// it; it then fills memory, and no API fetch is queued.
std::shared_ptr<const aws::PriceMap> AWSProvider::fetchPrices(const std::string& region) {
  {
    std::shared_lock lock(cacheMu_);
    if (auto it = cache_.prices.find(region); it != cache_.prices.end() && !it->second->empty()) return it->second;
  }
  if (db_) {
    if (auto cached = db_->GetCacheWithTTL(platform::Sprintf(kPricesKey, region), kPriceAge);
        cached && !cached->empty()) {
      if (auto map = aws::ParsePriceMap(*cached)) {
        auto shared = std::make_shared<const aws::PriceMap>(std::move(*map));
        {
          std::unique_lock lock(cacheMu_);
          cache_.prices[region] = shared;
        }
        aws::Log(platform::Sprintf("Prices for %s loaded from cache (%d types)", region, shared->size()));
        return shared;
      }
    }
  }
  auto estimates = std::make_shared<const aws::PriceMap>(aws::EstimatePrices(region));
  {
    std::unique_lock lock(cacheMu_);
    // Another caller may have put a map in place meanwhile: one fetch per region is enough.
    if (auto it = cache_.prices.find(region); it != cache_.prices.end() && !it->second->empty()) return it->second;
    // Estimates are never empty, so later calls take them from memory and no second fetch is
    // queued for the region. A failed fetch leaves the estimates in place.
    cache_.prices[region] = estimates;
  }
  queuePriceFetch(region);
  return estimates;
}

void AWSProvider::queuePriceFetch(const std::string& region) {
  bool start = false;
  {
    std::lock_guard lock(fetchMu_);
    fetchQueue_.push_back(region);
    // One `aws` process holds tens of megabytes: a first listing of every region must not
    // start one per region at once.
    if (fetchWorkers_ < kPriceFetchSlots) {
      ++fetchWorkers_;
      start = true;
    }
  }
  if (start) startTask_([this] { priceWorker(); });
}

void AWSProvider::priceWorker() {
  for (;;) {
    std::string region;
    {
      std::lock_guard lock(fetchMu_);
      // The emptiness check and the decrement share one lock with queuePriceFetch. A region pushed
      // after this worker sees an empty queue therefore finds the count lowered and starts a new
      // worker.
      if (fetchQueue_.empty()) {
        --fetchWorkers_;
        fetchIdle_.notify_all();
        return;
      }
      region = std::move(fetchQueue_.front());
      fetchQueue_.pop_front();
    }
    fetchPricesFromAPI(region);
  }
}

// Blocks until every worker has found the queue empty and exited.
void AWSProvider::WaitForPriceFetches() {
  std::unique_lock lock(fetchMu_);
  fetchIdle_.wait(lock, [this] { return fetchWorkers_ == 0; });
}

void AWSProvider::fetchPricesFromAPI(const std::string& region) {
  const char* location = aws::PriceLocation(region);
  if (!location) {
    aws::Log(platform::Sprintf("Unknown region for pricing: %s, using estimates", region));
    return;
  }
  aws::Log(platform::Sprintf("Fetching real prices for %s from AWS Pricing API...", region));
  // The query always goes to us-east-1; the target region enters only through its location name in
  // the first filter.
  CommandOutput r =
      runner_->Run({"pricing", "get-products", "--service-code", "AmazonEC2", "--filters",
                    platform::Sprintf("Type=TERM_MATCH,Field=location,Value=%s", location),
                    "Type=TERM_MATCH,Field=operatingSystem,Value=Linux", "Type=TERM_MATCH,Field=tenancy,Value=Shared",
                    "Type=TERM_MATCH,Field=capacitystatus,Value=Used", "Type=TERM_MATCH,Field=preInstalledSw,Value=NA",
                    "--region", "us-east-1", "--output", "json"});
  if (!r.ok()) {
    aws::Log(platform::Sprintf("Pricing API error for %s: %s", region, r.error->what()));
    return;
  }
  auto prices = aws::ParsePriceList(r.output);
  if (!prices) {
    aws::Log(platform::Sprintf("Failed to parse pricing response for %s: %s", region, prices.error().what()));
    return;
  }
  // An empty result is dropped, so the estimates are not replaced by a map that later reads as a
  // miss.
  if (prices->empty()) {
    aws::Log(platform::Sprintf("No prices parsed for %s", region));
    return;
  }
  aws::Log(platform::Sprintf("Fetched %d real prices for %s", prices->size(), region));
  const std::string json = aws::PriceMapJSON(*prices);
  auto shared = std::make_shared<const aws::PriceMap>(std::move(*prices));
  {
    std::unique_lock lock(cacheMu_);
    cache_.prices[region] = std::move(shared);
  }
  if (db_) (void)db_->SetCache(platform::Sprintf(kPricesKey, region), json);
}

}  // namespace tarnwig::cloud
