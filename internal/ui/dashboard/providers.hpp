// The dashboard's providers: the sign-in probe, the box list and the delete and power calls
// of each cloud. BindAdapters takes them from the clouds' bindings; tests use fakes. Every
// method may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/cloud/adapters.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::ui {

// A cloud as the dashboard sees it: the clouds' bindings, or a test's fake.
using BoxProvider = cloud::BoxOperations;

// The shell's view of the providers, in probe order; a null slot is skipped.
struct Providers {
  std::shared_ptr<BoxProvider> azure, gcp, hetzner, aws, vultr;

  // In the order Azure, GCP, Hetzner, AWS, Vultr, null slots left out.
  std::vector<std::shared_ptr<BoxProvider>> InOrder() const;
  // The provider of a cloud id, or null.
  std::shared_ptr<BoxProvider> ForCloud(const std::string& cloud) const;
};

Providers BindAdapters(const cloud::Adapters& adapters);

}  // namespace tarnwig::ui
