/*
 * Picks the rent provider for a cloud id and fills the five slots, in the same order as the struct
 * declares them, from the bindings that cloud::Bind builds. Unknown ids get null.
 */
#include "internal/ui/rent_providers.hpp"

namespace tarnwig::ui {

std::shared_ptr<RentProvider> RentProviders::ForCloud(const std::string& cloud) const {
  if (cloud == models::kCloudAWS) return aws;
  if (cloud == models::kCloudAzure) return azure;
  if (cloud == models::kCloudGCP) return gcp;
  if (cloud == models::kCloudHetzner) return hetzner;
  if (cloud == models::kCloudVultr) return vultr;
  return nullptr;
}

RentProviders BindRentProviders(const cloud::Adapters& adapters) {
  cloud::Bindings b = cloud::Bind(adapters);
  return {b.aws, b.azure, b.gcp, b.hetzner, b.vultr};
}

}  // namespace tarnwig::ui
