#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/installer.hpp"

namespace tarnwig::cloud {

const CloudProfile& AzureProfile() {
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
      .deleteEffect = [](const models::Box& b) {
        return AzureDeletesGroup(b) ? "This will delete the entire Resource Group: " + AzureGroupOf(b)
                                    : "This will delete only the VM; its Resource Group " + AzureGroupOf(b) + " is kept.";
      },
      .isARMSize = isAzureARMSize,
      .isARMImage = isAzureARMImage,
      .defaultLoginUser = kAzureAdminUser,
      .images = {.loginUser = [](std::string_view) { return std::string(kAzureAdminUser); },
                 .displayName = [](std::string_view image) { return db::DisplayNameFromColonURN(std::string(image)); }},
      .console = {
          .name = "Azure Cloud",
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

}  // namespace tarnwig::cloud
