// The clouds' bindings wired into the start-up's slots, and the sequence on the real console.
#include <cstdio>
#include <iostream>
#include <string_view>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "internal/cloud/adapters.hpp"
#include "internal/platform/pty_run.hpp"
#include "internal/startup/prompt_relay.hpp"
#include "internal/startup/sequence.hpp"
#include "internal/startup/status.hpp"

namespace tarnwig::startup {

// Builds one slot per cloud profile, in the profiles' order, which every caller treats as the slot
// index. The console texts are copied for every profile. Each operation is a lambda that holds its
// own copy of the cloud's binding `b`, so the slot can be called after `bindings` is gone.
ProviderSlots MakeProviderSlots(const cloud::Bindings& bindings) {
  const auto& profiles = cloud::Profiles();
  ProviderSlots slots(profiles.size());
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const cloud::ConsoleProfile& t = profiles[i]->console;
    ProviderSlot& s = slots[i];
    s.name = t.name;
    s.tool = t.tool;
    s.doneText = t.doneText;
    s.shortenDetail = t.shortenDetail;
    s.skipKey = t.skipInstallKey;
    s.infoLine = t.infoLine;
    s.promptName = t.promptName;
    s.progressLine = t.progressLine;
    s.successLine = t.successLine;
    s.install = t.install;
    auto b = bindings.ForCloud(profiles[i]->id);
    // A cloud without a binding keeps `present` false and empty operations, yet its texts are
    // filled, so it still gets a status row and an install offer.
    if (!b) continue;
    s.present = true;
    s.probe = [b] { return b->SignedIn(); };
    s.detail = [b] { return b->AccountDetail(); };
    s.authenticate = [b] { return b->Authenticate(); };
    s.afterAuthenticate = [b] { b->AfterAuthenticate(); };
  }
  return slots;
}

// Checks every slot once against the real PATH, with no spinner and no prompts.
ProviderStatuses CheckProviders(const cloud::Bindings& bindings) {
  return checkSlots(MakeProviderSlots(bindings), FindToolOnPath);
}

void RunStartupSequence(const cloud::Bindings& bindings) {
  SequenceEnv env{.console = cloud::RealConsole()};
  env.flushOutput = [] {
    std::cout.flush();
    std::fflush(stdout);
  };
  env.discardTypeAhead = [] {
    // `TCIFLUSH` drops input the terminal has received but nothing has read yet.
    if (::isatty(STDIN_FILENO)) ::tcflush(STDIN_FILENO, TCIFLUSH);
  };
  env.termSize = ConsoleSize;
  // The relay is made only when both input and output are terminals; otherwise `env.relay` stays
  // null and the sequence runs without one.
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
    auto relay = std::make_shared<PromptRelay>(
        RelayOptions{.write = [](std::string_view text) { cloud::RealConsole().Print(text); }});
    // Takes the raw pointer before `relay` is moved away, since the move leaves it empty. The host
    // registered below then keeps the relay alive beyond this call.
    env.relay = relay.get();
    // Kept by the runner for the line-mode runs after the sequence too (the SSH key's).
    platform::SetRunTerminalHost(std::move(relay));
  }
  ProviderSlots slots = MakeProviderSlots(bindings);
  runStartupSequence(slots, env);
}

}  // namespace tarnwig::startup
