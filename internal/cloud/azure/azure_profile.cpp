/*
 * Builds the Azure CloudProfile once and defines the binding that forwards the generic binding
 * calls to an AzureProvider, passing each box as its name plus resource group. The profile's
 * delete warning and deleteTakesAlong both hinge on AzureDeletesGroup: when it holds, the whole
 * group goes, and any box in a matching group goes with it. AccountDetail keeps the subscription
 * ID it reads so the later CurrentSubscription can answer without another az call, and
 * Authenticate drops that ID before signing in.
 */
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/adapter_binding.hpp"
#include "internal/cloud/installer.hpp"
#include "internal/cloud/probe_memo.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

const CloudProfile& AzureProfile() {
  // A function-local static is built once, on the first call, with thread-safe initialization, so
  // every caller shares one profile for the program's life.
  static const CloudProfile profile{
      .id = models::kCloudAzure,
      .label = "Azure",
      .quickRentImages = {"Ubuntu2404", "Ubuntu2204", "Debian11", "Win2022Datacenter"},
      .fixedRegionLabels = {"Virginia, USA (eastus)", "California, USA (westus)", "Iowa, USA (centralus)",
                            "Dublin, Ireland (northeurope)", "Amsterdam, Netherlands (westeurope)"},
      .defaultRegion = "eastus",
      .defaultSize = "Standard_B1s",
      .defaultImage = "Ubuntu2404",
      .groupPerBox = true,
      .resizable = true,
      .listsBySubscription = true,
      .wizardDefault = true,
      .sizesByImage = true,
      .offersWithoutProbe = true,
      .deleteEffect =
          [](const models::Box& b) {
            // With AzureGroupOf(b) giving "rg-web1", a box that takes its group reads "This will
            // delete the entire Resource Group: rg-web1"; otherwise the VM-only text names the
            // group as kept.
            return AzureDeletesGroup(b)
                       ? "This will delete the entire Resource Group: " + AzureGroupOf(b)
                       : "This will delete only the VM; its Resource Group " + AzureGroupOf(b) + " is kept.";
          },
      .deleteTakesAlong =
          [](const models::Box& deleted, const models::Box& other) {
            // Another box goes along only when the deleted box takes its group and both group
            // names match under EqualFold; a VM-only delete never takes anything else.
            return AzureDeletesGroup(deleted) && platform::EqualFold(AzureGroupOf(deleted), AzureGroupOf(other));
          },
      .isARMSize = isAzureARMSize,
      .isARMImage = isAzureARMImage,
      .defaultLoginUser = kAzureAdminUser,
      .images = {.loginUser = [](std::string_view) { return std::string(kAzureAdminUser); },
                 .displayName = [](std::string_view image) { return db::DisplayNameFromColonURN(std::string(image)); }},
      .console = {.name = "Azure Cloud",
                  .tool = "az",
                  .doneText = "Azure check complete",
                  .shortenDetail = true,
                  .infoLine = "Azure CLI not installed",
                  .promptName = "Azure",
                  .progressLine = "\n  Installing Azure CLI...",
                  .successLine = "Azure CLI installed",
                  .install = EnsureAzureCLI,
                  .skipInstallKey = "skip_azure_install"},
  };
  return profile;
}

namespace {

using models::Box;

class AzureBinding : public AdapterBinding<AzureProvider> {
 public:
  explicit AzureBinding(std::shared_ptr<AzureProvider> p)
      : AdapterBinding(std::move(p), models::kCloudAzure, "Azure") {}
  // Answered by the provider's memoized sign-in check, which runs the short-limit probe only when
  // the memo has no answer yet.
  bool SignedIn() override { return p_->IsAuthenticated(); }
  Result<std::string> AccountDetail() override {
    auto sub = p_->GetCurrentSubscription();
    if (!sub) return std::unexpected(sub.error());
    // Keeps the ID for CurrentSubscription; the caller of this method gets the display name
    // instead.
    startSubscription_.Keep(sub->ID);
    return sub->Name;
  }
  Status Authenticate() override {
    // Dropped before signing in so that a subscription read under the earlier account is not
    // served after the new log-in.
    startSubscription_.Forget();
    return AdapterBinding::Authenticate();
  }
  void UseSSHKey(const std::string& key) override { p_->SetSSHKey(key); }
  bool Usable() override { return p_->IsAuthenticated(); }
  Result<std::vector<Box>> ListBoxes(const std::string& sub) override { return p_->ListBoxes(sub); }
  // What the confirmation promised: a box not known to own its group never takes the group
  // (DeleteBox asks the group's mark again).
  Status Delete(const Box& b) override {
    // CallArgs yields (name, resource group), and both delete calls take them in that order.
    BoxCallArgs a = CallArgs(b);
    return AzureDeletesGroup(b) ? p_->DeleteBox(a.first, a.second) : p_->DeleteVM(a.first, a.second);
  }
  // The log-in view asks what the console start-up has just read.
  Result<std::string> CurrentSubscription() override {
    if (auto kept = startSubscription_.Take()) return *kept;
    auto sub = p_->GetCurrentSubscription();
    if (!sub) return std::unexpected(sub.error());
    return sub->ID;
  }
  // A box without a location is looked up in the default one.
  Result<std::vector<std::string>> ResizeSizes(const Box& b) override {
    // This literal is separate from the profile's defaultRegion, so changing one leaves the other
    // as it is.
    return p_->GetVMSizes(b.Region.ID.empty() ? "eastus" : b.Region.ID);
  }
  Status Resize(const Box& b, const std::string& size) override { return p_->ResizeBox(b.Name, AzureGroupOf(b), size); }
  bool OffersUsable() override { return true; }
  Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& region) override {
    return p_->GetImageHyperVGeneration(image, region);
  }
  bool HasListOffersForImage() const override { return true; }
  Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region, const std::string& image) override {
    return p_->ListOffersForImage(region, image);
  }
  // The name and the group.
  BoxCallArgs CallArgs(const Box& b) const override { return {b.Name, AzureGroupOf(b)}; }

 private:
  HandedAnswer<std::string> startSubscription_;
};

}  // namespace

std::shared_ptr<Binding> NewAzureBinding(std::shared_ptr<AzureProvider> adapter) {
  // A null provider yields a null binding rather than a binding that would dereference it later.
  if (!adapter) return nullptr;
  return std::make_shared<AzureBinding>(std::move(adapter));
}

}  // namespace tarnwig::cloud
