// What the shell needs of each cloud, behind one small interface: the sign-in probe, the
// box list and the delete and power calls by box. BindAdapters serves it from the clouds'
// bindings; tests use fakes. Every method may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/cloud/adapters.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::ui {

class BoxProvider {
 public:
  virtual ~BoxProvider() = default;
  // The cloud id: "aws", "azure", "gcp", "hetzner" or "vultr".
  virtual std::string Cloud() const = 0;
  // The sign-in probe of the log-in view and the refresh.
  virtual bool Usable() = 0;
  // Every box of this provider; subscription is read by Azure only.
  virtual Result<std::vector<models::Box>> ListBoxes(const std::string& subscription) = 0;
  virtual Status Delete(const models::Box& box) = 0;
  virtual Status PowerOn(const models::Box& box) = 0;
  virtual Status PowerOff(const models::Box& box) = 0;
  // Azure: the current subscription's ID; others fail.
  virtual Result<std::string> CurrentSubscription();
};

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
