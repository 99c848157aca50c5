// The five clouds' bindings wired into the start-up's slots, and the sequence on the real console.
#include <cstdio>
#include <iostream>
#include <string_view>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "internal/cloud/adapters.hpp"
#include "internal/startup/sequence.hpp"
#include "internal/startup/status.hpp"

namespace tarnwig::startup {

namespace {

// The settings switch of each cloud's install offer (settings.json has one per cloud).
const std::pair<std::string_view, bool Settings::*> kSkipFlags[] = {
    {models::kCloudAWS, &Settings::SkipAWSInstall},         {models::kCloudAzure, &Settings::SkipAzureInstall},
    {models::kCloudGCP, &Settings::SkipGcloudInstall},      {models::kCloudHetzner, &Settings::SkipHcloudInstall},
    {models::kCloudVultr, &Settings::SkipVultrInstall},
};

bool Settings::*SkipFlagOf(std::string_view cloud) {
  for (const auto& [id, flag] : kSkipFlags)
    if (id == cloud) return flag;
  return nullptr;
}

}  // namespace

ProviderSlots MakeProviderSlots(const cloud::Adapters& adapters) {
  const cloud::Bindings bindings = cloud::Bind(adapters);
  ProviderSlots slots;
  const auto& profiles = cloud::Profiles();
  for (std::size_t i = 0; i < kProviderCount && i < profiles.size(); ++i) {
    const cloud::ConsoleProfile& t = profiles[i]->console;
    ProviderSlot& s = slots[i];
    s.name = t.name;
    s.tool = t.tool;
    s.doneText = t.doneText;
    s.shortenDetail = t.shortenDetail;
    s.skipFlag = SkipFlagOf(profiles[i]->id);
    s.infoLine = t.infoLine;
    s.promptName = t.promptName;
    s.progressLine = t.progressLine;
    s.successLine = t.successLine;
    s.install = t.install;
    auto b = bindings.ForCloud(profiles[i]->id);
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
