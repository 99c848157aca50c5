/*
 * Turns the adapters into offer sources in the order Azure, GCP, Hetzner, AWS, Vultr, skipping
 * null adapters. Each source carries a display name, the cloud id, an optional usable probe, a
 * region lister and the adapter itself.
 */
#include "internal/cloud/cloud.hpp"
#include "internal/ui/offer_fetch.hpp"

namespace tarnwig::ui {

std::vector<OfferSource> bindOfferSources(const Adapters& a) {
  std::vector<OfferSource> out;
  // Azure and GCP get a null probe.
  if (auto p = a.azure)
    out.push_back({"Azure", models::kCloudAzure, nullptr, [p] { return p->GetRegions(); }, p});
  if (auto p = a.gcp) out.push_back({"GCP", models::kCloudGCP, nullptr, [p] { return p->GetRegions(); }, p});
  if (auto p = a.hetzner)
    out.push_back({"Hetzner", models::kCloudHetzner, [p] { return p->IsAvailable(); },
                   [p] { return p->GetRegions(); }, p});
  if (auto p = a.aws)
    out.push_back({"AWS", models::kCloudAWS, [p] { return p->IsInstalled() && p->IsAuthenticated(); },
                   [p] { return p->GetRegions(); }, p});
  if (auto p = a.vultr)
    out.push_back({"Vultr", models::kCloudVultr, [p] { return p->IsAvailable(); },
                   [p] { return p->GetRegions(); }, p});
  return out;
}

}  // namespace tarnwig::ui
