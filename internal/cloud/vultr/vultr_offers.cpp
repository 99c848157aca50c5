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
        // One plan list serves every region: a region asked within the hour of another (or
        // of a listing) is built from that answer; a fresh call asks the tool anew unless
        // the list is only seconds old (the other regions of the same fetch).
        KeptPlans plans = fresh ? plans_.GetFresh(now_(), "vultr-cli") : plans_.Get(now_());
        if (!plans) {
          auto got = runPlanList();
          if (!got) return Fail(got.error());
          plans = std::move(*got);
        }
        auto offers = vultr::PlansToOffers(plans->plans, key, OfferRegion(db_.get(), models::kCloudVultr, key));
        Log(platform::Sprintf("ListOffers region=%s count=%d", key, offers.size()));
        return offers;
      });
}

Result<VultrProvider::KeptPlans> VultrProvider::runPlanList(std::function<CommandOutput()> first, RunMark begun) {
  if (!first) begun = BeginRunMark();
  auto plans = vultr::ListAll<vultr::Plan>(*runner_, vultr::kPlanList, vultr::ParsePlans, "failed to list plans",
                                           "failed to parse plans", std::move(first));
  if (!plans) return Fail(plans.error());
  PlanList list{std::move(*plans), {}};
  for (const auto& p : list.plans) list.prices[p.id] = p.monthlyCost;
  return plans_.Keep(std::move(list), now_(), begun);
}

}  // namespace tarnwig::cloud
