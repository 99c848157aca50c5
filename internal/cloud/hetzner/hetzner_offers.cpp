#include <mutex>

#include <fmt/printf.h>

#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

Result<std::vector<models::Region>> HetznerProvider::GetRegions() {
  {
    std::shared_lock lock(cacheMu_);
    if (!cache_.regions.empty()) return cache_.regions;
  }
  CommandOutput r = runner_->Run({"location", "list", "-o", "json"});
  if (!r.ok()) return Wrapped("failed to list locations", *r.error);
  auto regions = hetzner::ParseLocations(r.output);
  if (!regions) return Wrapped("failed to parse locations", regions.error());
  std::unique_lock lock(cacheMu_);
  cache_.regions = *regions;
  return regions;
}

Result<std::vector<models::Offer>> HetznerProvider::ListOffers(const std::string& location) {
  return listOffers(location, false);
}

Result<std::vector<models::Offer>> HetznerProvider::ListOffersFresh(const std::string& location) {
  return listOffers(location, true);
}

Result<std::vector<models::Offer>> HetznerProvider::listOffers(const std::string& location, bool fresh) {
  const std::string key = platform::Lower(location);
  return CachedOffers(cacheMu_, cache_.offers, db_.get(), models::kCloudHetzner, key, fresh,
                      [&] { return liveOffers(key); });
}

Result<std::vector<models::Offer>> HetznerProvider::liveOffers(const std::string& location) {
  CommandOutput r = runner_->Run({"server-type", "list", "-o", "json"});
  if (!r.ok()) return Wrapped("failed to list server types", *r.error);
  const models::Region region = OfferRegion(db_.get(), models::kCloudHetzner, location);
  auto offers = hetzner::ParseOffers(r.output, location, region);
  if (!offers) return Wrapped("failed to parse server types", offers.error());
  ProviderLog("HETZNER", fmt::sprintf("ListOffers location=%s count=%d", location, offers->size()));
  return offers;
}

}  // namespace tarnwig::cloud
