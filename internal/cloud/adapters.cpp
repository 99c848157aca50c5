/*
 * Builds the five cloud adapters, wraps each one that exists in a per-cloud Binding, and supplies
 * cloud profiles and default failures for optional operations. The AdapterBinding template
 * forwards the calls every adapter shares and picks per-region or plain image listing at compile
 * time. It routes delete and power through BoxCallArgsFor, which turns a box into the two
 * arguments its cloud's calls take. Each cloud's subclass adds its sign-in probe, account detail,
 * key handling and listing. Bind builds them in probe order and drops null adapters;
 * Bindings::ForCloud finds one by cloud id.
 */
#include "internal/cloud/adapters.hpp"


#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/vultr/vultr.hpp"

namespace tarnwig::cloud {

using models::Box;

Adapters NewAdapters(std::shared_ptr<db::DB> db) {
  // The braces follow the field order of Adapters, azure through vultr; a factory that returns
  // null leaves its field empty, and Bind later skips it.
  return {NewAzureProvider(db), NewGCPProvider(db), NewHetznerProvider(db), NewAWSProvider(db), NewVultrProvider(db)};
}

BoxCallArgs BoxCallArgsFor(const Box& b) {
  // Azure gets the name and the group that AzureGroupOf gives; the table in adapters_test expects
  // tarnwig-rg when the box names no group.
  if (b.Cloud == models::kCloudAzure) return {b.Name, AzureGroupOf(b)};
  // GCP and AWS keep the box's zone in ResourceGroup.
  if (b.Cloud == models::kCloudGCP) return {b.Name, b.ResourceGroup};
  // AWS calls go by instance ID, not name: a box with ID i-0abc and zone us-east-1a gives {i-0abc,
  // us-east-1a}.
  if (b.Cloud == models::kCloudAWS) return {b.ID, b.ResourceGroup};
  // Vultr gets the name, with the instance ID as the second argument.
  if (b.Cloud == models::kCloudVultr) return {b.Name, b.ID};
  // Any other cloud, Hetzner among them, gets only the name; for example, a Hetzner box web with
  // ID 101 gives {web, ""}.
  return {b.Name, ""};
}

// The default for every cloud without subscriptions: a failure naming the cloud id, with no error
// kind attached.
Result<std::string> BoxOperations::CurrentSubscription() { return Fail("no subscriptions on " + Cloud()); }

// kNotSupported lets a caller tell a feature the cloud lacks from a call that failed.
Result<std::vector<std::string>> BoxOperations::ResizeSizes(const models::Box&) {
  return Fail("no resize on " + Cloud(), kNotSupported);
}

Status BoxOperations::Resize(const models::Box&, const std::string&) {
  return Fail("no resize on " + Cloud(), kNotSupported);
}

Result<std::string> RentOperations::GetImageHyperVGeneration(const std::string&, const std::string&) {
  return Fail("no Hyper-V generations on " + Cloud(), kNotSupported);
}

Result<std::vector<models::Offer>> RentOperations::ListOffersForImage(const std::string&, const std::string&) {
  return Fail("no image-specific offers on " + Cloud(), kNotSupported);
}

// Null entries are dropped here, so InOrder never holds a null and ForCloud can call through every
// entry.
Bindings::Bindings(std::vector<std::shared_ptr<Binding>> inOrder) {
  for (auto& b : inOrder)
    if (b) list_.push_back(std::move(b));
}

// A linear search in probe order; the first binding whose id matches wins, and an unknown id gives
// null.
std::shared_ptr<Binding> Bindings::ForCloud(std::string_view cloud) const {
  for (const auto& b : list_)
    if (b->Cloud() == cloud) return b;
  return nullptr;
}

namespace {

// An adapter's delete and power calls; each takes the two BoxCallArgs.
template <class P>
struct BoxCalls {
  static constexpr auto remove = &P::DeleteBox;
  static constexpr auto powerOn = &P::PowerOn;
  static constexpr auto powerOff = &P::PowerOff;
};
// AWS addresses boxes by instance ID, so delete and power go to the ByID calls, which receive the
// ID that BoxCallArgsFor puts first.
template <>
struct BoxCalls<AWSProvider> {
  static constexpr auto remove = &AWSProvider::DeleteBoxByID;
  static constexpr auto powerOn = &AWSProvider::PowerOnByID;
  static constexpr auto powerOff = &AWSProvider::PowerOffByID;
};

// What every adapter offers under the same name.
template <class P>
class AdapterBinding : public Binding {
 public:
  AdapterBinding(std::shared_ptr<P> p, const char* cloud, const char* label) : p_(std::move(p)), cloud_(cloud), label_(label) {}
  std::string Cloud() const override { return cloud_; }
  std::string Label() const override { return label_; }
  Status Authenticate() override { return p_->Authenticate(); }
  Result<std::vector<models::Region>> GetRegions() override { return p_->GetRegions(); }
  Status ValidateImage(const std::string& image, const std::string& region) override {
    return p_->ValidateImage(image, region);
  }
  Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                   const std::string& size, const std::string& image, const std::string& script,
                   const std::vector<int>& ports) override {
    return p_->CreateBox(name, resourceGroup, region, size, image, script, ports);
  }
  std::shared_ptr<OfferProvider> Offers() const override { return p_; }
  // AWS and Azure list images per region.
  Result<std::vector<std::string>> GetImages(const std::string& region) override {
    // Decided at compile time: an adapter whose GetImages takes a region is given it, and the
    // others are called without it.
    if constexpr (requires { p_->GetImages(region); })
      return p_->GetImages(region);
    else
      return p_->GetImages();
  }
  Result<std::vector<models::Offer>> ListOffers(const std::string& region) override { return p_->ListOffers(region); }
  Status Delete(const Box& b) override { return onBox(b, BoxCalls<P>::remove); }
  Status PowerOn(const Box& b) override { return onBox(b, BoxCalls<P>::powerOn); }
  Status PowerOff(const Box& b) override { return onBox(b, BoxCalls<P>::powerOff); }

 protected:
  // call points to a member of P that takes the two BoxCallArgs strings; (*p_.*call) invokes it on
  // the shared adapter.
  Status onBox(const Box& b, Status (P::*call)(const std::string&, const std::string&)) {
    BoxCallArgs a = BoxCallArgsFor(b);
    return (*p_.*call)(a.first, a.second);
  }

  std::shared_ptr<P> p_;
  const char* cloud_;
  const char* label_;
};

// Azure's binding: sign-in and usability both come from the adapter's authentication check, the
// account detail is the subscription name, and delete chooses between the whole group and the VM
// alone.
class AzureBinding : public AdapterBinding<AzureProvider> {
 public:
  explicit AzureBinding(std::shared_ptr<AzureProvider> p) : AdapterBinding(std::move(p), models::kCloudAzure, "Azure") {}
  bool SignedIn() override { return p_->IsAuthenticated(); }
  Result<std::string> AccountDetail() override {
    auto sub = p_->GetCurrentSubscription();
    // A failed subscription read passes its error through unchanged; on success the detail is the
    // subscription's Name, while CurrentSubscription below returns its ID.
    if (!sub) return std::unexpected(sub.error());
    return sub->Name;
  }
  void UseSSHKey(const std::string& key) override { p_->SetSSHKey(key); }
  bool Usable() override { return p_->IsAuthenticated(); }
  Result<std::vector<Box>> ListBoxes(const std::string& sub) override { return p_->ListBoxes(sub); }
  // What the confirmation promised: a box not known to own its group never takes the group
  // (DeleteBox asks the group's mark again).
  Status Delete(const Box& b) override {
    BoxCallArgs a = BoxCallArgsFor(b);
    // AzureDeletesGroup decides: DeleteBox for a box known to own its group, DeleteVM for any
    // other, both called with the same name and group.
    return AzureDeletesGroup(b) ? p_->DeleteBox(a.first, a.second) : p_->DeleteVM(a.first, a.second);
  }
  Result<std::string> CurrentSubscription() override {
    auto sub = p_->GetCurrentSubscription();
    if (!sub) return std::unexpected(sub.error());
    return sub->ID;
  }
  // A box without a location is looked up in the default one.
  Result<std::vector<std::string>> ResizeSizes(const Box& b) override {
    return p_->GetVMSizes(b.Region.ID.empty() ? "eastus" : b.Region.ID);
  }
  Status Resize(const Box& b, const std::string& size) override {
    // Uses the name and AzureGroupOf directly, the same pair that BoxCallArgsFor gives for Azure.
    return p_->ResizeBox(b.Name, AzureGroupOf(b), size);
  }
  // Always true for Azure and GCP: the market asks them for offers without a probe.
  bool OffersUsable() override { return true; }
  Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& region) override {
    return p_->GetImageHyperVGeneration(image, region);
  }
  bool HasListOffersForImage() const override { return true; }
  Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region, const std::string& image) override {
    return p_->ListOffersForImage(region, image);
  }
};

class GCPBinding : public AdapterBinding<GCPProvider> {
 public:
  explicit GCPBinding(std::shared_ptr<GCPProvider> p) : AdapterBinding(std::move(p), models::kCloudGCP, "GCP") {}
  bool SignedIn() override { return p_->IsAuthenticated(); }
  // GCP's account detail is the current project.
  Result<std::string> AccountDetail() override { return p_->GetCurrentProject(); }
  // Their results are not looked at: the dashboard shows what is usable.
  void AfterAuthenticate() override {
    (void)p_->EnsureProjectConfigured();
    (void)p_->EnsureComputeEnabled();
  }
  void UseSSHKey(const std::string& key) override { p_->SetSSHKey(key); }
  bool Usable() override { return p_->IsAuthenticated(); }
  // An empty project keeps the adapter's own.
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(""); }
  bool OffersUsable() override { return true; }
};

class HetznerBinding : public AdapterBinding<HetznerProvider> {
 public:
  explicit HetznerBinding(std::shared_ptr<HetznerProvider> p)
      : AdapterBinding(std::move(p), models::kCloudHetzner, "Hetzner") {}
  // Hetzner has no separate sign-in check here; the adapter's availability stands for both
  // SignedIn and Usable.
  bool SignedIn() override { return p_->IsAvailable(); }
  Result<std::string> AccountDetail() override { return p_->GetActiveContext(); }
  // The result is not looked at.
  void UseSSHKey(const std::string& key) override {
    // The key is registered under kSSHKeyName only when the tool is available; otherwise the call
    // does nothing.
    if (p_->IsAvailable()) (void)p_->EnsureSSHKey(kSSHKeyName, key);
  }
  bool Usable() override { return p_->IsAvailable(); }
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(); }
  bool OffersUsable() override { return p_->IsAvailable(); }
};

class AWSBinding : public AdapterBinding<AWSProvider> {
 public:
  explicit AWSBinding(std::shared_ptr<AWSProvider> p) : AdapterBinding(std::move(p), models::kCloudAWS, "AWS") {}
  bool SignedIn() override { return p_->IsAuthenticated(); }
  // AWS's account detail is its current region.
  Result<std::string> AccountDetail() override { return p_->GetCurrentRegion(); }
  void UseSSHKey(const std::string& key) override { p_->SetSSHKey(key); }
  // Installed and signed in; the sign-in probe runs only when the tool is found.
  bool Usable() override { return p_->IsAvailable(); }
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(""); }
  bool OffersUsable() override { return p_->IsAvailable(); }
};

class VultrBinding : public AdapterBinding<VultrProvider> {
 public:
  explicit VultrBinding(std::shared_ptr<VultrProvider> p) : AdapterBinding(std::move(p), models::kCloudVultr, "Vultr") {}
  bool SignedIn() override { return p_->IsAuthenticated(); }
  // Vultr shows no account detail; the empty string is what Binding treats as none.
  Result<std::string> AccountDetail() override { return std::string(); }
  // The result is not looked at.
  void UseSSHKey(const std::string& key) override {
    if (p_->IsAvailable()) (void)p_->EnsureSSHKey(kSSHKeyName, key);
  }
  // Usable needs both the tool and a sign-in, while SignedIn checks only the sign-in.
  bool Usable() override { return p_->IsAvailable() && p_->IsAuthenticated(); }
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(); }
  bool OffersUsable() override { return p_->IsAvailable(); }
};

// Wraps p in a B, or returns null for a missing adapter so that the Bindings constructor drops it.
template <class B, class P>
std::shared_ptr<Binding> bindOne(const std::shared_ptr<P>& p) {
  if (!p) return nullptr;
  return std::make_shared<B>(p);
}

}  // namespace

Bindings Bind(const Adapters& a) {
  // This argument order, Azure, GCP, Hetzner, AWS, Vultr, is the probe order the screens iterate
  // in.
  return Bindings({bindOne<AzureBinding>(a.azure), bindOne<GCPBinding>(a.gcp), bindOne<HetznerBinding>(a.hetzner),
                   bindOne<AWSBinding>(a.aws), bindOne<VultrBinding>(a.vultr)});
}

Bindings NewBindings(std::shared_ptr<db::DB> db) { return Bind(NewAdapters(std::move(db))); }

const std::vector<const CloudProfile*>& Profiles() {
  // Built on the first call and shared after that; this list is in alphabetical order of label,
  // unlike the probe order below.
  static const std::vector<const CloudProfile*> all = {&AWSProfile(), &AzureProfile(), &GCPProfile(), &HetznerProfile(),
                                                       &VultrProfile()};
  return all;
}

const std::vector<const CloudProfile*>& ProfilesInProbeOrder() {
  // The same order as Bind, so profile lists and binding lists line up cloud by cloud.
  static const std::vector<const CloudProfile*> all = {&AzureProfile(), &GCPProfile(), &HetznerProfile(), &AWSProfile(),
                                                       &VultrProfile()};
  return all;
}

const CloudProfile* ProfileFor(std::string_view cloud) {
  // Matches the id field, so "aws" finds the AWS profile and "AWS" does not; ProfileForLabel below
  // matches the label instead.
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
