#include "internal/cloud/offer_cache.hpp"

#include "internal/geo/geo.hpp"

namespace tarnwig::cloud {

models::Region OfferRegion(db::DB* db, std::string_view cloud, std::string_view regionKey) {
  models::Region region;
  region.ID = regionKey;
  region.Cloud = cloud;
  region.Name = regionKey;
  geo::Place place = geo::GetOrGuess(db, region.Cloud, region.ID, region.ID);
  region.GeoCity = place.City;
  region.Latitude = place.Latitude;
  region.Longitude = place.Longitude;
  return region;
}

}  // namespace tarnwig::cloud
