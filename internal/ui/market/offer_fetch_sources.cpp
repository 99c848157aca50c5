/*
 * Turns the cloud adapters, in Bind's order, into OfferSource entries whose usability and region
 * checks call the binding each time.
 */
#include "internal/ui/market/offer_fetch.hpp"

namespace tarnwig::ui {

std::vector<OfferSource> bindOfferSources(const cloud::Adapters& adapters) {
  std::vector<OfferSource> out;
  for (const auto& b : cloud::Bind(adapters).InOrder())
    out.push_back({b->Label(), b->Cloud(), [b] { return b->OffersUsable(); }, [b] { return b->GetRegions(); },
                   b->Offers()});
  return out;
}

}  // namespace tarnwig::ui
