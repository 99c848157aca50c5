// The five adapters as the entry point builds them, their bindings (each adapter folder
// binds its own; see binding.hpp) and every cloud's profile.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/binding.hpp"
#include "internal/cloud/profile.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::db {
class DB;
}

namespace tarnwig::cloud {

class AWSProvider;
class AzureProvider;
class GCPProvider;
class HetznerProvider;
class VultrProvider;

// The five adapters, one shared instance each for the whole run; any may be null.
struct Adapters {
  std::shared_ptr<AzureProvider> azure;
  std::shared_ptr<GCPProvider> gcp;
  std::shared_ptr<HetznerProvider> hetzner;
  std::shared_ptr<AWSProvider> aws;
  std::shared_ptr<VultrProvider> vultr;
};

// The real adapters over the database (which may be null).
Adapters NewAdapters(std::shared_ptr<db::DB> db);

// The bindings of the adapters that exist, in the order the dashboard and the market probe
// them (Azure, GCP, Hetzner, AWS, Vultr). The entry point builds them once and hands the
// same list to every screen; copies share the bindings.
class Bindings {
 public:
  Bindings() = default;
  // Null entries are left out.
  explicit Bindings(std::vector<std::shared_ptr<Binding>> inOrder);
  Bindings(std::initializer_list<std::shared_ptr<Binding>> inOrder)
      : Bindings(std::vector<std::shared_ptr<Binding>>(inOrder)) {}

  const std::vector<std::shared_ptr<Binding>>& InOrder() const { return list_; }
  // The binding of a cloud id, or null.
  std::shared_ptr<Binding> ForCloud(std::string_view cloud) const;
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::shared_ptr<Binding>> list_;
};

// The bindings of the adapters that exist (null ones left out), in probe order.
Bindings Bind(const Adapters& adapters);
// The real adapters over the database (which may be null), bound.
Bindings NewBindings(std::shared_ptr<db::DB> db);

// Every cloud's profile, adapter or not, in the order of their ids (AWS, Azure, GCP, Hetzner,
// Vultr).
const std::vector<const CloudProfile*>& Profiles();
// The same, in the bindings' probe order.
const std::vector<const CloudProfile*>& ProfilesInProbeOrder();
// The profile of a cloud id ("aws"), or of a label ("AWS"); null when there is none.
const CloudProfile* ProfileFor(std::string_view cloud);
const CloudProfile* ProfileForLabel(std::string_view label);

}  // namespace tarnwig::cloud
