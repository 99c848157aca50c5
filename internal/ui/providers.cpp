/*
 * Adapts each cloud adapter to the BoxProvider interface. Providers holds one slot per cloud.
 * InOrder lists the non-null slots in a fixed order, and ForCloud searches that list by Cloud().
 * BindAdapters wraps each present adapter in a private binding that maps a box's fields onto that
 * adapter's call arguments. Azure uses the name and a resource group with a default, GCP the name
 * and ResourceGroup, Hetzner the name alone, AWS the ID and ResourceGroup, and Vultr the name and
 * ID.
 */
#include "internal/ui/providers.hpp"

#include "internal/cloud/cloud.hpp"

namespace tarnwig::ui {

using platform::Fail;
using platform::Wrapped;

using models::Box;

// This default serves every binding except Azure: it fails with a message naming the cloud.
Result<std::string> BoxProvider::CurrentSubscription() { return Fail("no subscriptions on " + Cloud()); }

std::vector<std::shared_ptr<BoxProvider>> Providers::InOrder() const {
  std::vector<std::shared_ptr<BoxProvider>> out;
  // The fixed order Azure, GCP, Hetzner, AWS, Vultr is also the order in which probes and lists
  // run.
  for (const auto& p : {azure, gcp, hetzner, aws, vultr})
    if (p) out.push_back(p);
  return out;
}

std::shared_ptr<BoxProvider> Providers::ForCloud(const std::string& cloud) const {
  // Each call rebuilds the list and returns the first match; an id with no bound provider gives
  // null.
  for (const auto& p : InOrder())
    if (p->Cloud() == cloud) return p;
  return nullptr;
}

namespace {

const char* kDefaultAzureGroup = cloud::kDefaultAzureResourceGroup;

class AzureBinding : public BoxProvider {
 public:
  explicit AzureBinding(std::shared_ptr<cloud::AzureProvider> p) : p_(std::move(p)) {}
  std::string Cloud() const override { return models::kCloudAzure; }
  // Usable when the account query runs without error; its output is ignored.
  bool Usable() override { return p_->Runner().Run({"account", "show", "--query", "id", "-o", "tsv"}).ok(); }
  Result<std::vector<Box>> ListBoxes(const std::string& sub) override { return p_->ListBoxes(sub); }
  Status Delete(const Box& b) override { return p_->DeleteBox(b.Name, group(b)); }
  Status PowerOn(const Box& b) override { return p_->PowerOn(b.Name, group(b)); }
  Status PowerOff(const Box& b) override { return p_->PowerOff(b.Name, group(b)); }
  Result<std::string> CurrentSubscription() override {
    auto s = p_->GetCurrentSubscription();
    // The adapter's error is passed on unchanged; on success only the subscription's ID is
    // returned.
    if (!s) return std::unexpected(s.error());
    return s->ID;
  }

 private:
  // A box with an empty ResourceGroup is addressed in the default Azure group.
  static std::string group(const Box& b) { return b.ResourceGroup.empty() ? kDefaultAzureGroup : b.ResourceGroup; }
  std::shared_ptr<cloud::AzureProvider> p_;
};

class GCPBinding : public BoxProvider {
 public:
  explicit GCPBinding(std::shared_ptr<cloud::GCPProvider> p) : p_(std::move(p)) {}
  std::string Cloud() const override { return models::kCloudGCP; }
  bool Usable() override { return p_->IsAuthenticated(); }
  // An empty project keeps the adapter's own.
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(""); }
  Status Delete(const Box& b) override { return p_->DeleteBox(b.Name, b.ResourceGroup); }
  Status PowerOn(const Box& b) override { return p_->PowerOn(b.Name, b.ResourceGroup); }
  Status PowerOff(const Box& b) override { return p_->PowerOff(b.Name, b.ResourceGroup); }

 private:
  std::shared_ptr<cloud::GCPProvider> p_;
};

class HetznerBinding : public BoxProvider {
 public:
  explicit HetznerBinding(std::shared_ptr<cloud::HetznerProvider> p) : p_(std::move(p)) {}
  std::string Cloud() const override { return models::kCloudHetzner; }
  bool Usable() override { return p_->IsAvailable(); }
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(); }
  // Hetzner calls pass an empty second argument and go by name alone.
  Status Delete(const Box& b) override { return p_->DeleteBox(b.Name, ""); }
  Status PowerOn(const Box& b) override { return p_->PowerOn(b.Name, ""); }
  Status PowerOff(const Box& b) override { return p_->PowerOff(b.Name, ""); }

 private:
  std::shared_ptr<cloud::HetznerProvider> p_;
};

class AWSBinding : public BoxProvider {
 public:
  explicit AWSBinding(std::shared_ptr<cloud::AWSProvider> p) : p_(std::move(p)) {}
  std::string Cloud() const override { return models::kCloudAWS; }
  // Installed and signed in; the sign-in probe runs only when the tool is found.
  bool Usable() override { return p_->IsAvailable(); }
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(""); }
  // ResourceGroup holds the availability zone.
  Status Delete(const Box& b) override { return p_->DeleteBoxByID(b.ID, b.ResourceGroup); }
  Status PowerOn(const Box& b) override { return p_->PowerOnByID(b.ID, b.ResourceGroup); }
  Status PowerOff(const Box& b) override { return p_->PowerOffByID(b.ID, b.ResourceGroup); }

 private:
  std::shared_ptr<cloud::AWSProvider> p_;
};

class VultrBinding : public BoxProvider {
 public:
  explicit VultrBinding(std::shared_ptr<cloud::VultrProvider> p) : p_(std::move(p)) {}
  std::string Cloud() const override { return models::kCloudVultr; }
  // Both checks must pass; && skips the sign-in check when the tool is not available.
  bool Usable() override { return p_->IsAvailable() && p_->IsAuthenticated(); }
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(); }
  // Vultr calls pass both the box's name and its ID.
  Status Delete(const Box& b) override { return p_->DeleteBox(b.Name, b.ID); }
  Status PowerOn(const Box& b) override { return p_->PowerOn(b.Name, b.ID); }
  Status PowerOff(const Box& b) override { return p_->PowerOff(b.Name, b.ID); }

 private:
  std::shared_ptr<cloud::VultrProvider> p_;
};

}  // namespace

// A null adapter leaves its slot null, and InOrder and ForCloud skip it.
Providers BindAdapters(const Adapters& a) {
  Providers p;
  if (a.azure) p.azure = std::make_shared<AzureBinding>(a.azure);
  if (a.gcp) p.gcp = std::make_shared<GCPBinding>(a.gcp);
  if (a.hetzner) p.hetzner = std::make_shared<HetznerBinding>(a.hetzner);
  if (a.aws) p.aws = std::make_shared<AWSBinding>(a.aws);
  if (a.vultr) p.vultr = std::make_shared<VultrBinding>(a.vultr);
  return p;
}

}  // namespace tarnwig::ui
