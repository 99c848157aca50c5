/*
 * Builds the offer list for one location from a single server-type list shared by all locations,
 * and keeps that list's prices for box listings. ListOffers and ListOffersFresh both go through
 * listOffers, which hands CachedOffers a fetch that calls liveOffers. liveOffers takes the kept
 * list from typeList_ or runs kTypeList and stores the answer through keepTypeList. keepTypeList
 * is the one place a tool run becomes a TypeList: its raw JSON for ParseOffers plus its parsed
 * prices, stored with the mark of when the run began.
 */
#include <mutex>

#include "internal/platform/format.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

Result<std::vector<models::Offer>> HetznerProvider::ListOffers(const std::string& location) {
  return listOffers(location, false);
}

Result<std::vector<models::Offer>> HetznerProvider::ListOffersFresh(const std::string& location) {
  return listOffers(location, true);
}

Result<std::vector<models::Offer>> HetznerProvider::listOffers(const std::string& location, bool fresh) {
  // Lowercased so that "FSN1" and "fsn1" share one cache key and one live fetch.
  const std::string key = platform::Lower(location);
  return CachedOffers(cacheMu_, cache_.offers, db_.get(), models::kCloudHetzner, key, fresh,
                      [&] { return liveOffers(key, fresh); });
}

Result<std::vector<models::Offer>> HetznerProvider::liveOffers(const std::string& location, bool fresh) {
  // One server-type list serves every location: a location asked within the hour of
  // another (or of a listing) is built from that answer; a fresh call asks the tool anew
  // unless the list is only seconds old (the other locations of the same fetch).
  KeptTypes types = fresh ? typeList_.GetFresh(now_(), "hcloud") : typeList_.Get(now_());
  if (!types) {
    const RunMark begun = BeginRunMark();
    CommandOutput r = runner_->Run(kTypeList);
    if (!r.ok()) return Wrapped("failed to list server types", *r.error);
    auto got = keepTypeList(std::move(r), begun);
    if (!got) return Wrapped("failed to parse server types", got.error());
    types = std::move(*got);
  }
  const models::Region region = OfferRegion(db_.get(), models::kCloudHetzner, location);
  auto offers = hetzner::ParseOffers(types->json, location, region);
  if (!offers) return Wrapped("failed to parse server types", offers.error());
  ProviderLog("HETZNER", platform::Sprintf("ListOffers location=%s count=%d", location, offers->size()));
  return offers;
}

// Fails on a failed run or on unparsable prices, so typeList_ only ever keeps a list whose prices
// parsed.
Result<HetznerProvider::KeptTypes> HetznerProvider::keepTypeList(CommandOutput r, RunMark begun) {
  if (!r.ok()) return Fail(*r.error);
  auto prices = hetzner::ParseTypePrices(r.output);
  if (!prices) return Fail(prices.error());
  return typeList_.Keep(TypeList{std::move(r.output), std::move(*prices)}, now_(), begun);
}

// Runs the tool on every call and stores what it gets; any failure gives an empty map, and boxes
// priced from that map then cost 0.
std::map<std::string, HetznerTypePrices> HetznerProvider::GetServerTypePrices() {
  const RunMark begun = BeginRunMark();
  auto types = keepTypeList(runner_->Run(kTypeList), begun);
  return types ? (*types)->prices : std::map<std::string, HetznerTypePrices>{};
}

// Matches the location without regard to case; with no match the first listed price stands in. For
// example, with monthly [("fsn1", 4.5), ("nbg1", 4.9)], "NBG1" gives 4.9 and "hel1" gives 4.5.
double HetznerTypePrices::For(const std::string& location) const {
  if (monthly.empty()) return 0;
  std::string want = platform::Lower(location);
  for (const auto& [loc, price] : monthly) {
    if (platform::Lower(loc) == want) return price;
  }
  return monthly.front().second;
}

}  // namespace tarnwig::cloud
