/*
 * Defines Hetzner's entry in the cloud catalogue and the binding through which generic cloud code
 * reaches a HetznerProvider. HetznerProfile builds one CloudProfile on its first call: default
 * region, size and image, the ARM tests for sizes and images, the ssh command line and the console
 * texts with the hcloud installer. HetznerBinding forwards sign-in, account, key and listing calls
 * to the provider it holds. All three of its "is it usable" queries are answered by the provider's
 * availability probe.
 */
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/platform/strings.hpp"
#include "internal/cloud/adapter_binding.hpp"
#include "internal/cloud/installer.hpp"

namespace tarnwig::cloud {

const CloudProfile& HetznerProfile() {
  // A function-local static is built once, with thread-safe initialisation, so every call returns
  // the same object.
  static const CloudProfile profile{
      .id = models::kCloudHetzner,
      .label = "Hetzner",
      .quickRentImages = {"ubuntu-24.04", "ubuntu-22.04", "debian-12", "rocky-9"},
      .fixedRegionLabels = {"Falkenstein, Germany (fsn1)", "Nuremberg, Germany (nbg1)", "Helsinki, Finland (hel1)",
                            "Ashburn, USA (ash)"},
      .defaultRegion = "fsn1",
      .defaultSize = "cx22",
      .defaultImage = "ubuntu-24.04",
      .deleteEffect = [](const models::Box&) { return std::string("This will delete the Hetzner server."); },
      .isARMSize = hetzner::IsARMType,
      .isARMImage = [](std::string_view image) { return platform::Lower(image).find("arm") != std::string::npos; },
      .defaultLoginUser = "root",
      // No "--" before the name: hcloud passes whatever follows it on to ssh.
      .toolSSH =
          [](const std::string& serverName) {
            return std::vector<std::string>{"hcloud", "server", "ssh", serverName};
          },
      .images = {.displayName = [](std::string_view image) { return db::formatImageFamily(std::string(image)); }},
      .console = {.name = "Hetzner Cloud",
                  .tool = "hcloud",
                  .doneText = "Hetzner check complete",
                  .shortenDetail = false,
                  .infoLine = "Hetzner CLI not installed",
                  .promptName = "Hetzner",
                  .progressLine = "\n  Installing Hetzner CLI...",
                  .successLine = "Hetzner CLI installed",
                  .install = EnsureHcloudCLI,
                  .skipInstallKey = "skip_hcloud_install"},
  };
  return profile;
}

namespace {

using models::Box;

class HetznerBinding : public AdapterBinding<HetznerProvider> {
 public:
  explicit HetznerBinding(std::shared_ptr<HetznerProvider> p)
      : AdapterBinding(std::move(p), models::kCloudHetzner, "Hetzner") {}
  // SignedIn, Usable and OffersUsable all ask IsAvailable, which the provider remembers for a
  // while instead of running the tool each time.
  bool SignedIn() override { return p_->IsAvailable(); }
  Result<std::string> AccountDetail() override { return p_->GetActiveContext(); }
  // The result is not looked at.
  void UseSSHKey(const std::string& key) override {
    // Without an active context nothing is run; with one, EnsureSSHKey may list and register keys.
    if (p_->IsAvailable()) (void)p_->EnsureSSHKey(kSSHKeyName, key);
  }
  bool Usable() override { return p_->IsAvailable(); }
  // The string argument is not passed on to the provider.
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(); }
  bool OffersUsable() override { return p_->IsAvailable(); }
  // The name.
  BoxCallArgs CallArgs(const Box& b) const override { return {b.Name, ""}; }
};

}  // namespace

std::shared_ptr<Binding> NewHetznerBinding(std::shared_ptr<HetznerProvider> adapter) {
  // A null adapter gives a null binding, not one that would dereference the null adapter on its
  // first call.
  if (!adapter) return nullptr;
  return std::make_shared<HetznerBinding>(std::move(adapter));
}

}  // namespace tarnwig::cloud
