/*
 * Lists the non-null providers in a fixed order and finds one by its cloud id. BindAdapters copies
 * the five bindings into the slots of the same names.
 */
#include "internal/ui/dashboard/providers.hpp"

namespace tarnwig::ui {

std::vector<std::shared_ptr<BoxProvider>> Providers::InOrder() const {
  std::vector<std::shared_ptr<BoxProvider>> out;
  for (const auto& p : {azure, gcp, hetzner, aws, vultr})
    if (p) out.push_back(p);
  return out;
}

std::shared_ptr<BoxProvider> Providers::ForCloud(const std::string& cloud) const {
  // The first match in InOrder's order wins.
  for (const auto& p : InOrder())
    if (p->Cloud() == cloud) return p;
  return nullptr;
}

Providers BindAdapters(const cloud::Adapters& adapters) {
  cloud::Bindings b = cloud::Bind(adapters);
  return {b.azure, b.gcp, b.hetzner, b.aws, b.vultr};
}

}  // namespace tarnwig::ui
