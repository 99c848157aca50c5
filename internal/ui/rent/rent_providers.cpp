/*
 * Fills the five rent-provider slots from the adapters' bindings and finds a slot by cloud id.
 */
#include "internal/ui/rent/rent_providers.hpp"

namespace tarnwig::ui {

std::shared_ptr<RentProvider> RentProviders::ForCloud(const std::string& cloud) const {
  // Null slots are skipped; no match yields null.
  for (const auto& p : {aws, azure, gcp, hetzner, vultr})
    if (p && p->Cloud() == cloud) return p;
  return nullptr;
}

RentProviders BindRentProviders(const cloud::Adapters& adapters) {
  cloud::Bindings b = cloud::Bind(adapters);
  return {b.aws, b.azure, b.gcp, b.hetzner, b.vultr};
}

}  // namespace tarnwig::ui
