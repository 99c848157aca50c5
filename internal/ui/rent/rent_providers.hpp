// What renting needs of each cloud, so the quick-rent form and the wizard treat the five
// clouds alike and tests can use fakes. BindRentProviders takes it from the clouds'
// bindings. Every method may be called from any thread (the
// adapters guard their own caches).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/cloud/adapters.hpp"

namespace tarnwig::ui {

// A cloud as renting sees it: the clouds' bindings, or a test's fake.
using RentProvider = cloud::RentOperations;

// The rent view of the five adapters; a null slot is an absent adapter.
struct RentProviders {
  std::shared_ptr<RentProvider> aws, azure, gcp, hetzner, vultr;
  // The provider of a cloud id, or null.
  std::shared_ptr<RentProvider> ForCloud(const std::string& cloud) const;
};

RentProviders BindRentProviders(const cloud::Adapters& adapters);

}  // namespace tarnwig::ui
