#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/installer.hpp"

namespace tarnwig::cloud {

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
      .console = {
          .name = "Vultr Cloud",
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

}  // namespace tarnwig::cloud
