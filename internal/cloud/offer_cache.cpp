#include "internal/cloud/offer_cache.hpp"

namespace tarnwig::cloud {

std::optional<std::vector<models::Offer>> ParseOfferList(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<models::Offer> offers;
  offers.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    try {
      offers.push_back(e.get<models::Offer>());
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }
  return offers;
}

std::string OfferListJSON(const std::vector<models::Offer>& offers) {
  return models::OffersToJSON(offers);
}

}  // namespace tarnwig::cloud
