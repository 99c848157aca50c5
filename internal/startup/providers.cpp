// The five clouds' bindings wired into the start-up's slots, and the sequence on the real console.
#include <cstdio>
#include <iostream>

#include <termios.h>
#include <unistd.h>

#include "internal/cloud/adapters.hpp"
#include "internal/cloud/installer.hpp"
#include "internal/startup/sequence.hpp"
#include "internal/startup/status.hpp"

namespace tarnwig::startup {

namespace {

// The fixed texts of one slot and the cloud whose binding fills in its operations.
struct SlotText {
  const char* cloud;
  const char* name;
  const char* tool;
  const char* doneText;
  bool shortenDetail;
  bool Settings::*skipFlag;
  const char* infoLine;
  const char* promptName;
  const char* progressLine;
  const char* successLine;
  Status (*install)();
};

const SlotText kSlots[kProviderCount] = {
    {models::kCloudAWS, "Amazon Cloud", "aws", "Amazon check complete", false, &Settings::SkipAWSInstall,
     "AWS CLI not installed", "AWS", "\n  Installing AWS CLI...", "AWS CLI installed", cloud::EnsureAWSCLI},
    {models::kCloudAzure, "Azure Cloud", "az", "Azure check complete", true, &Settings::SkipAzureInstall,
     "Azure CLI not installed", "Azure", "\n  Installing Azure CLI...", "Azure CLI installed", cloud::EnsureAzureCLI},
    {models::kCloudGCP, "Google Cloud", "gcloud", "Google check complete", false, &Settings::SkipGcloudInstall,
     "Google Cloud CLI not installed", "Google Cloud", "\n  Installing Google Cloud CLI...",
     "Google Cloud CLI installed", cloud::EnsureGcloudCLI},
    {models::kCloudHetzner, "Hetzner Cloud", "hcloud", "Hetzner check complete", false, &Settings::SkipHcloudInstall,
     "Hetzner CLI not installed", "Hetzner", "\n  Installing Hetzner CLI...", "Hetzner CLI installed",
     cloud::EnsureHcloudCLI},
    {models::kCloudVultr, "Vultr Cloud", "vultr-cli", "Vultr check complete", false, &Settings::SkipVultrInstall,
     "Vultr CLI not installed", "Vultr", "\n  Installing Vultr CLI...", "Vultr CLI installed", cloud::EnsureVultrCLI},
};

}  // namespace

ProviderSlots MakeProviderSlots(const cloud::Adapters& adapters) {
  const cloud::Bindings bindings = cloud::Bind(adapters);
  ProviderSlots slots;
  for (std::size_t i = 0; i < kProviderCount; ++i) {
    const SlotText& t = kSlots[i];
    ProviderSlot& s = slots[i];
    s.name = t.name;
    s.tool = t.tool;
    s.doneText = t.doneText;
    s.shortenDetail = t.shortenDetail;
    s.skipFlag = t.skipFlag;
    s.infoLine = t.infoLine;
    s.promptName = t.promptName;
    s.progressLine = t.progressLine;
    s.successLine = t.successLine;
    s.install = t.install;
    auto b = bindings.ForCloud(t.cloud);
    if (!b) continue;
    s.present = true;
    s.probe = [b] { return b->SignedIn(); };
    s.detail = [b] { return b->AccountDetail(); };
    s.authenticate = [b] { return b->Authenticate(); };
    s.afterAuthenticate = [b] { b->AfterAuthenticate(); };
  }
  return slots;
}

ProviderStatuses CheckProviders(const cloud::Adapters& adapters) {
  return checkSlots(MakeProviderSlots(adapters), FindToolOnPath);
}

void RunStartupSequence(const cloud::Adapters& adapters) {
  SequenceEnv env{.console = cloud::RealConsole()};
  env.flushOutput = [] {
    std::cout.flush();
    std::fflush(stdout);
  };
  env.discardTypeAhead = [] {
    if (::isatty(STDIN_FILENO)) ::tcflush(STDIN_FILENO, TCIFLUSH);
  };
  ProviderSlots slots = MakeProviderSlots(adapters);
  runStartupSequence(slots, env);
}

}  // namespace tarnwig::startup
