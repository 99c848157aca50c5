#include <mutex>

#include "internal/platform/format.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/azure/azure_parse.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/geo/geo.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

// Form encoding of a query value: blanks as "+", everything else outside the unreserved
// characters percent-encoded.
std::string formEncode(std::string_view text) {
  std::string encoded = platform::URLEncode(text), out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded.compare(i, 3, "%20") == 0) {
      out += '+';
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// The market gives a location 20 s, the size list included: a price service that takes
// the request and then says nothing must fail before that, so the sizes still come.
constexpr auto kPricesTimeout = std::chrono::seconds(10);

// "1" while the location's stored offers were priced while the price service failed.
std::string unpricedKey(const std::string& loc) { return "azure:unpriced:" + loc; }

std::string pricesURL(const std::string& location) {
  const std::string filter = platform::Sprintf(
      "serviceName eq 'Virtual Machines' and armRegionName eq '%s' and priceType eq 'Consumption'", location);
  return std::string(kAzurePricesHost) + "/api/retail/prices?" + formEncode("$filter") + "=" + formEncode(filter);
}

}  // namespace

Result<std::vector<models::Offer>> AzureProvider::ListOffers(const std::string& location) {
  return listOffers(location, false, "");
}

Result<std::vector<models::Offer>> AzureProvider::ListOffersFresh(const std::string& location) {
  return listOffers(location, true, "");
}

Result<std::vector<models::Offer>> AzureProvider::ListOffersForImage(const std::string& location,
                                                                     const std::string& image) {
  return listOffers(location, false, image);
}

Result<std::shared_ptr<const std::vector<models::Offer>>> AzureProvider::ListOffersShared(const std::string& location) {
  return sharedOffers(location, false, true);
}

Result<std::vector<models::Offer>> AzureProvider::listOffers(const std::string& location, bool fresh,
                                                             const std::string& image) {
  auto offers = sharedOffers(location, fresh, image.empty());
  if (!offers) return Fail(offers.error());
  if (image.empty()) return **offers;
  return filterOffersByImage(**offers, image, platform::Lower(location));
}

Result<std::shared_ptr<const std::vector<models::Offer>>> AzureProvider::sharedOffers(const std::string& location,
                                                                                      bool fresh, bool keepLive) {
  using Shared = std::shared_ptr<const std::vector<models::Offer>>;
  const std::string loc = platform::Lower(location);
  if (fresh) {
    std::unique_lock lock(cacheMu_);
    cache_.offers.erase(loc);
  } else {
    std::shared_lock lock(cacheMu_);
    if (auto it = cache_.offers.find(loc); it != cache_.offers.end()) return it->second;
  }
  const std::string key = OfferCacheKey(models::kCloudAzure, loc);
  auto remember = [&](const Shared& shared) {
    std::unique_lock lock(cacheMu_);
    cache_.offers[loc] = shared;
  };
  // A stored list priced while the price service failed still holds the sizes; it is
  // asked again, and stands in when that fails.
  Shared unpriced;
  if (!fresh && db_) {
    std::optional<std::string> cached;
    bool marked = false;
    {
      std::lock_guard lock(storeMu_);  // the list and its mark as one store left them
      if (auto r = db_->GetCacheWithTTL(key, kOfferCacheAge)) {
        cached = std::move(*r);
        marked = storedUnpriced(loc);
      }
    }
    if (cached && !cached->empty()) {
      if (auto offers = azure::ScanOfferList(*cached)) {
        Shared shared = std::make_shared<const std::vector<models::Offer>>(std::move(*offers));
        if (!marked) {
          remember(shared);
          return shared;
        }
        azLog(platform::Sprintf("Cached offers for %s have no prices: asking again", loc));
        unpriced = std::move(shared);
      }
    }
  }
  bool pricesFailed = false;
  auto offers = liveOffers(loc, pricesFailed);
  if (!offers) {
    if (!unpriced) return Fail(offers.error());
    azLog(platform::Sprintf("Keeping the cached sizes of %s: %s", loc, offers.error().what()));
    if (keepLive) remember(unpriced);
    return unpriced;
  }
  Shared shared = std::make_shared<const std::vector<models::Offer>>(std::move(*offers));
  if (!keepLive) return shared;
  remember(shared);
  if (db_) {
    storeOffers(loc, *shared, pricesFailed);
    offersCached_.Tell();
  }
  return shared;
}

// The mark of a stored list priced while the service failed lives under a key of its own,
// outside the "offers" rows the market and the wizard read, so those keep their format.
bool AzureProvider::storedUnpriced(const std::string& loc) {
  auto mark = db_->GetCache(unpricedKey(loc));
  return mark && *mark == "1";
}

void AzureProvider::storeOffers(const std::string& loc, const std::vector<models::Offer>& offers, bool unpriced) {
  const std::string key = OfferCacheKey(models::kCloudAzure, loc), markKey = unpricedKey(loc);
  const std::string json = models::OffersToJSON(offers);
  // The mark is set before an unpriced list and cleared after a priced one: a write that
  // fails half-way costs one more fetch, never a day without prices.
  std::lock_guard lock(storeMu_);
  if (unpriced) {
    (void)db_->SetCache(markKey, "1");
    (void)db_->SetCache(key, json);
    return;
  }
  (void)db_->SetCache(key, json);
  if (storedUnpriced(loc)) (void)db_->SetCache(markKey, "0");
}

Result<std::vector<models::Offer>> AzureProvider::liveOffers(const std::string& location, bool& pricesFailed) {
  const models::Region region = OfferRegion(db_.get(), models::kCloudAzure, location);
  if (auto ok = CheckArgValue("location", location); !ok) return Wrapped("failed to list VM sizes", ok.error());
  CommandOutput r = runner_->Run({"vm", "list-sizes", "--location", location, "-o", "json"});
  if (!r.ok()) return Wrapped("failed to list VM sizes", *r.error);
  auto sizes = azure::ParseSizes(r.output);
  if (!sizes) return Wrapped("failed to parse VM sizes", sizes.error());
  Prices prices = pricesOf(location);
  pricesFailed = prices.failed;
  return azure::SizesToOffers(*sizes, region, prices.map);
}

std::vector<models::Offer> AzureProvider::filterOffersByImage(std::vector<models::Offer> offers,
                                                              const std::string& image, const std::string& location) {
  auto gen = GetImageHyperVGeneration(image, location);
  if (!gen) {
    azLog(platform::Sprintf("FilterOffers: Could not determine image generation for %s, returning all offers: %s",
                            image, gen.error().what()));
    return offers;
  }
  if (*gen != "V2") return offers;
  azLog("FilterOffers: Filtering for Gen2 image " + image);
  std::vector<models::Offer> kept;
  kept.reserve(offers.size());
  for (auto& o : offers) {
    if (vmSizeSupportsGen2(o.ProviderSKU)) {
      kept.push_back(std::move(o));
    } else {
      azLog("FilterOffers: Excluding Gen1-only VM size " + o.ProviderSKU);
    }
  }
  azLog(platform::Sprintf("FilterOffers: Filtered from %d to %d offers for Gen2 compatibility", offers.size(),
                          kept.size()));
  return kept;
}

std::map<std::string, AzurePrice> AzureProvider::fetchPrices(const std::string& location) {
  return pricesOf(location).map;
}

AzureProvider::Prices AzureProvider::pricesOf(const std::string& location) {
  const std::string loc = platform::Lower(location);
  {
    std::shared_lock lock(cacheMu_);
    if (cache_.prices) {
      if (auto it = cache_.prices->find(loc); it != cache_.prices->end()) return {it->second, false};
    }
  }
  const std::string key = "azure:prices:" + loc;
  auto remember = [&](const std::map<std::string, AzurePrice>& map) {
    std::unique_lock lock(cacheMu_);
    if (!cache_.prices) cache_.prices.emplace();
    (*cache_.prices)[loc] = map;
  };
  if (db_) {
    if (auto cached = db_->GetCacheWithTTL(key, kOfferCacheAge); cached && !cached->empty()) {
      if (auto map = azure::ParseCachedPrices(*cached)) {
        remember(*map);
        return {std::move(*map), false};
      }
    }
  }
  Prices failed{{}, true};
  if (!http_) {
    azLog(platform::Sprintf("Prices API error for %s: %s", loc, "no HTTPS client"));
    return failed;
  }
  platform::HTTPRequest req;
  req.url = pricesURL(loc);
  req.timeout = kPricesTimeout;
  auto resp = http_->Get(req);
  if (!resp) {
    azLog(platform::Sprintf("Prices API error for %s: %s", loc, resp.error().what()));
    return failed;
  }
  // An error page (throttling, outage) is no price list: storing it would hide every
  // price for a day.
  if (resp->status != 200) {
    azLog(platform::Sprintf("Prices API error for %s: %s", loc, platform::Sprintf("status %d", resp->status)));
    return failed;
  }
  auto map = azure::ParsePrices(resp->body);
  if (!map) {
    azLog("Prices API parse error: " + map.error().what());
    return failed;
  }
  azLog(platform::Sprintf("Fetched %d prices for region %s", map->size(), loc));
  remember(*map);
  if (db_) (void)db_->SetCache(key, azure::PricesJSON(*map));
  return {std::move(*map), false};
}

}  // namespace tarnwig::cloud
