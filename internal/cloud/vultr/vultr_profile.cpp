/*
 * Sets up Vultr's fixed profile, with its images, regions, defaults and tool-install texts, and
 * the binding that adapts a VultrProvider to the generic adapter interface. The profile is built
 * once on first use and returned by reference. The binding forwards sign-in, listing and SSH-key
 * calls to the provider, and counts the provider usable only when it is both available and signed
 * in.
 */
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/adapter_binding.hpp"
#include "internal/cloud/installer.hpp"

namespace tarnwig::cloud {

// A function-local static is built on the first call, and every caller then shares the same
// object.
const CloudProfile& VultrProfile() {
  static const CloudProfile profile{
      .id = models::kCloudVultr,
      .label = "Vultr",
      .quickRentImages = {"Ubuntu 24.04 LTS x64", "Ubuntu 22.04 LTS x64", "Debian 12 x64", "Rocky Linux 9 x64"},
      .fixedRegionLabels = {"New Jersey, USA (ewr)", "Los Angeles, USA (lax)", "Amsterdam, Netherlands (ams)",
                            "Singapore (sgp)"},
      .defaultRegion = "ewr",
      .defaultSize = "vc2-1c-1gb",
      .defaultImage = "Ubuntu 24.04 LTS x64",
      .deleteEffect = [](const models::Box&) { return std::string("This will destroy the Vultr instance."); },
      // Plans do not say their architecture by name: every image is offered.
      .isARMSize = [](std::string_view) { return false; },
      .defaultLoginUser = "root",
      .console = {.name = "Vultr Cloud",
                  .tool = "vultr-cli",
                  .doneText = "Vultr check complete",
                  .shortenDetail = false,
                  .infoLine = "Vultr CLI not installed",
                  .promptName = "Vultr",
                  .progressLine = "\n  Installing Vultr CLI...",
                  .successLine = "Vultr CLI installed",
                  .install = EnsureVultrCLI,
                  .skipInstallKey = "skip_vultr_install"},
  };
  return profile;
}

namespace {

using models::Box;

class VultrBinding : public AdapterBinding<VultrProvider> {
 public:
  explicit VultrBinding(std::shared_ptr<VultrProvider> p)
      : AdapterBinding(std::move(p), models::kCloudVultr, "Vultr") {}
  bool SignedIn() override { return p_->IsAuthenticated(); }
  Result<std::string> AccountDetail() override { return std::string(); }
  // The result is not looked at.
  void UseSSHKey(const std::string& key) override {
    // The key is uploaded under kSSHKeyName only when the tool answers the availability probe.
    if (p_->IsAvailable()) (void)p_->EnsureSSHKey(kSSHKeyName, key);
  }
  bool Usable() override { return p_->IsAvailable() && p_->IsAuthenticated(); }
  // The argument is ignored: the provider lists every box itself.
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(); }
  bool OffersUsable() override { return p_->IsAvailable(); }
  // The name and the instance ID.
  BoxCallArgs CallArgs(const Box& b) const override { return {b.Name, b.ID}; }
};

}  // namespace

std::shared_ptr<Binding> NewVultrBinding(std::shared_ptr<VultrProvider> adapter) {
  // A null adapter gives a null binding rather than one that would call through null.
  if (!adapter) return nullptr;
  return std::make_shared<VultrBinding>(std::move(adapter));
}

}  // namespace tarnwig::cloud
