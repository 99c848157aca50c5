#include "internal/platform/format.hpp"
#include "internal/startup/sequence.hpp"

#include <vector>

#include "internal/platform/tasks.hpp"
#include "internal/startup/print.hpp"
#include "internal/startup/text.hpp"

namespace tarnwig::startup {

ProviderStatuses runChecksWithSpinner(const ProviderSlots& slots, SequenceEnv& env) {
  std::vector<std::string> labels;
  for (const auto& s : slots) labels.push_back(s.name);
  SpinnerOptions opts{
      .write = [&env](std::string_view text) { env.console.Print(text); },
      .flush = env.flushOutput,
      .size = env.termSize,
      .frameInterval = env.frameInterval,
      .settle = env.settle,
      .pool = env.pool,
  };
  MultiSpinner spinner(std::move(labels), std::move(opts));
  spinner.Start();
  if (env.relay) env.relay->Attach([&spinner] { spinner.Pause(); }, [&spinner] { spinner.Resume(); });

  ProviderStatuses results(slots.size());
  // A task costs more to start than a check without its tool takes: only the checks that
  // run a tool get one, and the last of them runs here.
  const ToolFinder found = [](const std::string&) { return true; };
  const ToolFinder missing = [](const std::string&) { return false; };
  std::vector<std::size_t> withTool;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].present && env.toolFound(slots[i].tool)) {
      withTool.push_back(i);
    } else {
      results[i] = checkSlot(slots[i], missing);
      spinner.MarkDone(slots[i].name, slots[i].doneText);
    }
  }
  auto check = [&](std::size_t i) {
    results[i] = checkSlot(slots[i], found);
    spinner.MarkDone(slots[i].name, slots[i].doneText);
  };
  // Every slot is written by the time RunEach returns.
  platform::RunEach(*env.pool, withTool.size(), [&](std::size_t k) { check(withTool[k]); });

  // Every check's runs are over, so nothing is asked any more; a last note may still be told.
  if (env.relay) env.relay->Detach();
  spinner.Stop();
  env.discardTypeAhead();
  return results;
}

namespace {

void printStatuses(cloud::Console& console, const ProviderStatuses& statuses) {
  for (const auto& st : statuses) PrintProviderStatus(console, st);
}

std::string errorText(const Error& e) { return SanitizeForConsole(e.what()); }

}  // namespace

void runStartupSequence(const ProviderSlots& slots, SequenceEnv& env) {
  cloud::Console& con = env.console;
  // A broken settings file counts as the first start; the next save replaces it.
  Settings settings = env.loadSettings().value_or(Settings{});

  PrintHeader(con);
  ProviderStatuses statuses = runChecksWithSpinner(slots, env);

  PrintSection(con, "Clouds");
  printStatuses(con, statuses);

  // Slots whose answers a step since their last check may have changed (an install, a
  // sign-in); the others keep what they answered, so the tools are not asked again.
  std::vector<bool> changed(slots.size(), false);
  bool installed = false;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ProviderSlot& slot = slots[i];
    if (statuses[i].Installed || settings.Skips(slot.skipKey)) continue;
    con.Print("\n");
    PrintInfo(con, slot.infoLine);
    InstallChoice choice = PromptInstall(con, slot.promptName);
    if (choice.dontAskAgain) {
      settings.SkipInstall[slot.skipKey] = true;
      if (auto st = env.saveSettings(settings); !st)
        PrintError(con, platform::Sprintf("Failed to save settings: %s", errorText(st.error())));
    } else if (choice.install) {
      changed[i] = true;
      con.Print(slot.progressLine + "\n");
      env.flushOutput();
      if (auto st = slot.install ? slot.install() : Status{}; !st) {
        PrintError(con, platform::Sprintf("Installation failed: %s", errorText(st.error())));
      } else {
        PrintSuccess(con, slot.successLine);
        installed = true;
      }
    }
  }

  if (installed) {
    con.Print("\n");
    PrintSection(con, "Updated Status");
    statuses = recheckSlots(slots, std::move(statuses), changed, env.toolFound);
    changed.assign(slots.size(), false);
    printStatuses(con, statuses);
  }

  bool anyNeedsAuth = false, anyOnline = false;
  for (const auto& st : statuses) {
    anyNeedsAuth = anyNeedsAuth || (st.Installed && st.NeedsAuth);
    anyOnline = anyOnline || st.Online;
  }
  if (anyNeedsAuth && !anyOnline) {
    con.Print("\n");
    PrintInfo(con,
              "TarnWig uses the official cloud CLIs to discover and provision VPSes. Please sign in to at least "
              "one provider so TarnWig can drive it for you.");
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ProviderStatus& st = statuses[i];
    if (!(st.Installed && st.NeedsAuth)) continue;
    con.Print("\n");
    PrintInfo(con, platform::Sprintf("%s needs authentication", st.Name));
    if (!PromptAuth(con, st.Name)) continue;
    con.Print(platform::Sprintf("\n  Authenticating with %s...\n", st.Name));
    env.flushOutput();
    // Statuses and slots share the slot order, so the name selects this slot's adapter.
    const ProviderSlot& slot = slots[i];
    changed[i] = true;
    Status result = slot.authenticate ? slot.authenticate() : Status{};
    if (!result) {
      PrintError(con, platform::Sprintf("Authentication failed: %s", errorText(result.error())));
      continue;
    }
    if (slot.afterAuthenticate) slot.afterAuthenticate();
    PrintSuccess(con, platform::Sprintf("%s authenticated", st.Name));
  }

  con.Print("\n");
  PrintSection(con, "Sky Status");
  statuses = recheckSlots(slots, std::move(statuses), changed, env.toolFound);
  printStatuses(con, statuses);
  int online = 0;
  for (const auto& st : statuses) online += st.Online ? 1 : 0;

  if (online == 0) {
    con.Print("\n");
    PrintInfo(con, "No cloud providers online. Market will have limited functionality.");
    con.Print("\n");
  } else {
    PrintMarketReady(con);
  }
  env.flushOutput();
}

}  // namespace tarnwig::startup
