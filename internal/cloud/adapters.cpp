#include "internal/cloud/adapters.hpp"

#include <algorithm>

#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/vultr/vultr.hpp"

namespace tarnwig::cloud {

Adapters NewAdapters(std::shared_ptr<db::DB> db) {
  return {NewAzureProvider(db), NewGCPProvider(db), NewHetznerProvider(db), NewAWSProvider(db), NewVultrProvider(db)};
}

Bindings::Bindings(std::vector<std::shared_ptr<Binding>> inOrder) {
  for (auto& b : inOrder)
    if (b) list_.push_back(std::move(b));
}

std::shared_ptr<Binding> Bindings::ForCloud(std::string_view cloud) const {
  for (const auto& b : list_)
    if (b->Cloud() == cloud) return b;
  return nullptr;
}

Bindings Bind(const Adapters& a) {
  return Bindings({NewAzureBinding(a.azure), NewGCPBinding(a.gcp), NewHetznerBinding(a.hetzner), NewAWSBinding(a.aws),
                   NewVultrBinding(a.vultr)});
}

Bindings NewBindings(std::shared_ptr<db::DB> db) { return Bind(NewAdapters(std::move(db))); }

const std::vector<const CloudProfile*>& ProfilesInProbeOrder() {
  static const std::vector<const CloudProfile*> all = {&AzureProfile(), &GCPProfile(), &HetznerProfile(), &AWSProfile(),
                                                       &VultrProfile()};
  return all;
}

const std::vector<const CloudProfile*>& Profiles() {
  static const std::vector<const CloudProfile*> all = [] {
    auto byId = ProfilesInProbeOrder();
    std::sort(byId.begin(), byId.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    return byId;
  }();
  return all;
}

const CloudProfile* ProfileFor(std::string_view cloud) {
  for (const auto* p : Profiles())
    if (p->id == cloud) return p;
  return nullptr;
}

const CloudProfile* ProfileForLabel(std::string_view label) {
  for (const auto* p : Profiles())
    if (p->label == label) return p;
  return nullptr;
}

}  // namespace tarnwig::cloud
