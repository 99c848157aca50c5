/*
 * Builds the Region that cached offers carry, fills its place from the geo lookup, and implements
 * OfferCacheSignal. Listen swaps in a shared callback under the lock; Tell copies the pointer
 * under the lock and calls it after releasing it, so a listener may call Listen or Tell itself
 * without deadlocking.
 */
#include "internal/cloud/offer_cache.hpp"

#include "internal/geo/geo.hpp"

namespace tarnwig::cloud {

models::Region OfferRegion(db::DB* db, std::string_view cloud, std::string_view regionKey) {
  models::Region region;
  region.ID = regionKey;
  region.Cloud = cloud;
  region.Name = regionKey;
  PlaceRegion(db, region, regionKey);
  return region;
}

void OfferCacheSignal::Listen(std::function<void()> fn) {
  auto held = std::make_shared<const std::function<void()>>(std::move(fn));
  std::lock_guard lock(mu_);
  fn_ = std::move(held);
}

void OfferCacheSignal::Tell() const {
  std::shared_ptr<const std::function<void()>> fn;
  {
    std::lock_guard lock(mu_);
    fn = fn_;
  }
  if (fn && *fn) (*fn)();
}

void PlaceRegion(db::DB* db, models::Region& region, std::string_view hint) {
  geo::Place place = geo::GetOrGuess(db, region.Cloud, region.ID, std::string(hint));
  region.GeoCity = place.City;
  region.Latitude = place.Latitude;
  region.Longitude = place.Longitude;
}

}  // namespace tarnwig::cloud
