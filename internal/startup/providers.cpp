// The five adapters wired into the start-up's slots, and the sequence on the real console.
#include <cstdio>
#include <iostream>

#include <termios.h>
#include <unistd.h>

#include "internal/cloud/installer.hpp"
#include "internal/startup/sequence.hpp"
#include "internal/startup/status.hpp"

namespace tarnwig::startup {

ProviderSlots MakeProviderSlots(std::shared_ptr<cloud::AzureProvider> azure,
                                std::shared_ptr<cloud::GCPProvider> gcp,
                                std::shared_ptr<cloud::HetznerProvider> hetzner,
                                std::shared_ptr<cloud::AWSProvider> aws,
                                std::shared_ptr<cloud::VultrProvider> vultr) {
  ProviderSlots s;

  s[0].name = "Amazon Cloud";
  s[0].tool = "aws";
  s[0].doneText = "Amazon check complete";
  s[0].skipFlag = &Settings::SkipAWSInstall;
  s[0].infoLine = "AWS CLI not installed";
  s[0].promptName = "AWS";
  s[0].progressLine = "\n  Installing AWS CLI...";
  s[0].successLine = "AWS CLI installed";
  s[0].install = [] { return cloud::EnsureAWSCLI(); };
  if (aws) {
    s[0].present = true;
    s[0].probe = [aws] { return aws->IsAuthenticated(); };
    s[0].detail = [aws] { return aws->GetCurrentRegion(); };
    s[0].authenticate = [aws] { return aws->Authenticate(); };
  }

  s[1].name = "Azure Cloud";
  s[1].tool = "az";
  s[1].doneText = "Azure check complete";
  s[1].shortenDetail = true;
  s[1].skipFlag = &Settings::SkipAzureInstall;
  s[1].infoLine = "Azure CLI not installed";
  s[1].promptName = "Azure";
  s[1].progressLine = "\n  Installing Azure CLI...";
  s[1].successLine = "Azure CLI installed";
  s[1].install = [] { return cloud::EnsureAzureCLI(); };
  if (azure) {
    s[1].present = true;
    s[1].probe = [azure] { return azure->IsAuthenticated(); };
    s[1].detail = [azure]() -> Result<std::string> {
      auto sub = azure->GetCurrentSubscription();
      if (!sub) return std::unexpected(sub.error());
      return sub->Name;
    };
    s[1].authenticate = [azure] { return azure->Authenticate(); };
  }

  s[2].name = "Google Cloud";
  s[2].tool = "gcloud";
  s[2].doneText = "Google check complete";
  s[2].skipFlag = &Settings::SkipGcloudInstall;
  s[2].infoLine = "Google Cloud CLI not installed";
  s[2].promptName = "Google Cloud";
  s[2].progressLine = "\n  Installing Google Cloud CLI...";
  s[2].successLine = "Google Cloud CLI installed";
  s[2].install = [] { return cloud::EnsureGcloudCLI(); };
  if (gcp) {
    s[2].present = true;
    s[2].probe = [gcp] { return gcp->IsAuthenticated(); };
    s[2].detail = [gcp] { return gcp->GetCurrentProject(); };
    s[2].authenticate = [gcp] { return gcp->Authenticate(); };
    // Their results are not looked at: the dashboard shows what is usable.
    s[2].afterAuthenticate = [gcp] {
      (void)gcp->EnsureProjectConfigured();
      (void)gcp->EnsureComputeEnabled();
    };
  }

  s[3].name = "Hetzner Cloud";
  s[3].tool = "hcloud";
  s[3].doneText = "Hetzner check complete";
  s[3].skipFlag = &Settings::SkipHcloudInstall;
  s[3].infoLine = "Hetzner CLI not installed";
  s[3].promptName = "Hetzner";
  s[3].progressLine = "\n  Installing Hetzner CLI...";
  s[3].successLine = "Hetzner CLI installed";
  s[3].install = [] { return cloud::EnsureHcloudCLI(); };
  if (hetzner) {
    s[3].present = true;
    s[3].probe = [hetzner] { return hetzner->IsAvailable(); };
    s[3].detail = [hetzner] { return hetzner->GetActiveContext(); };
    s[3].authenticate = [hetzner] { return hetzner->Authenticate(); };
  }

  s[4].name = "Vultr Cloud";
  s[4].tool = "vultr-cli";
  s[4].doneText = "Vultr check complete";
  s[4].skipFlag = &Settings::SkipVultrInstall;
  s[4].infoLine = "Vultr CLI not installed";
  s[4].promptName = "Vultr";
  s[4].progressLine = "\n  Installing Vultr CLI...";
  s[4].successLine = "Vultr CLI installed";
  s[4].install = [] { return cloud::EnsureVultrCLI(); };
  if (vultr) {
    s[4].present = true;
    s[4].probe = [vultr] { return vultr->IsAuthenticated(); };
    s[4].authenticate = [vultr] { return vultr->Authenticate(); };
  }
  return s;
}

ProviderStatus checkAWSStatus(std::shared_ptr<cloud::AWSProvider> aws) {
  return checkSlot(MakeProviderSlots(nullptr, nullptr, nullptr, std::move(aws), nullptr)[0], FindToolOnPath);
}
ProviderStatus checkAzureStatus(std::shared_ptr<cloud::AzureProvider> azure) {
  return checkSlot(MakeProviderSlots(std::move(azure), nullptr, nullptr, nullptr, nullptr)[1], FindToolOnPath);
}
ProviderStatus checkGCPStatus(std::shared_ptr<cloud::GCPProvider> gcp) {
  return checkSlot(MakeProviderSlots(nullptr, std::move(gcp), nullptr, nullptr, nullptr)[2], FindToolOnPath);
}
ProviderStatus checkHetznerStatus(std::shared_ptr<cloud::HetznerProvider> hetzner) {
  return checkSlot(MakeProviderSlots(nullptr, nullptr, std::move(hetzner), nullptr, nullptr)[3], FindToolOnPath);
}
ProviderStatus checkVultrStatus(std::shared_ptr<cloud::VultrProvider> vultr) {
  return checkSlot(MakeProviderSlots(nullptr, nullptr, nullptr, nullptr, std::move(vultr))[4], FindToolOnPath);
}

ProviderStatuses CheckProviders(std::shared_ptr<cloud::AzureProvider> azure,
                                std::shared_ptr<cloud::GCPProvider> gcp,
                                std::shared_ptr<cloud::HetznerProvider> hetzner,
                                std::shared_ptr<cloud::AWSProvider> aws,
                                std::shared_ptr<cloud::VultrProvider> vultr) {
  return checkSlots(MakeProviderSlots(std::move(azure), std::move(gcp), std::move(hetzner), std::move(aws),
                                      std::move(vultr)),
                    FindToolOnPath);
}

void RunStartupSequence(std::shared_ptr<cloud::AzureProvider> azure, std::shared_ptr<cloud::GCPProvider> gcp,
                        std::shared_ptr<cloud::HetznerProvider> hetzner, std::shared_ptr<cloud::AWSProvider> aws,
                        std::shared_ptr<cloud::VultrProvider> vultr) {
  SequenceEnv env{.console = cloud::RealConsole()};
  env.flushOutput = [] {
    std::cout.flush();
    std::fflush(stdout);
  };
  env.discardTypeAhead = [] {
    if (::isatty(STDIN_FILENO)) ::tcflush(STDIN_FILENO, TCIFLUSH);
  };
  ProviderSlots slots = MakeProviderSlots(std::move(azure), std::move(gcp), std::move(hetzner), std::move(aws),
                                          std::move(vultr));
  runStartupSequence(slots, env);
}

}  // namespace tarnwig::startup
