#include <mutex>

#include "internal/platform/format.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/vultr/vultr_internal.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

using vultr::Log;

Result<std::vector<models::Offer>> VultrProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

Result<std::vector<models::Offer>> VultrProvider::ListOffersFresh(const std::string& region) {
  return listOffers(region, true);
}

Result<std::vector<models::Offer>> VultrProvider::listOffers(const std::string& region, bool fresh) {
  const std::string key = platform::Lower(region);
  return CachedOffers(
      cacheMu_, cache_.offers, db_.get(), models::kCloudVultr, key, fresh, [&]() -> Result<std::vector<models::Offer>> {
        auto plans = vultr::ListAll<vultr::Plan>(*runner_, {"plans", "list", "--output", "json"}, vultr::ParsePlans,
                                                 "failed to list plans", "failed to parse plans");
        if (!plans) return Fail(plans.error());
        auto offers = vultr::PlansToOffers(*plans, key, OfferRegion(db_.get(), models::kCloudVultr, key));
        Log(platform::Sprintf("ListOffers region=%s count=%d", key, offers.size()));
        return offers;
      });
}

}  // namespace tarnwig::cloud
