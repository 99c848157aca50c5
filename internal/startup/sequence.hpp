// The console start-up sequence: header, the parallel provider checks under the live
// spinner, install offers, sign-in offers and the closing status. Runs once, on the
// calling thread, before the terminal UI; the check tasks are joined before it returns.
#pragma once

#include <functional>
#include <memory>

#include "internal/cloud/provider.hpp"
#include "internal/platform/tasks.hpp"
#include "internal/startup/prompt_relay.hpp"
#include "internal/startup/settings.hpp"
#include "internal/startup/spinner.hpp"
#include "internal/startup/status.hpp"

namespace tarnwig::startup {

// Runs the whole sequence on the real console. Any adapter may be null. On a terminal, the
// captured tool runs from here on ask through a PromptRelay, until the runner is switched off
// the terminal (platform::SetCapturedRunsShareTerminal(false)).
void RunStartupSequence(const cloud::Bindings& bindings);

// What the sequence needs from around it; tests replace each part.
struct SequenceEnv {
  cloud::Console& console;
  ToolFinder toolFound = FindToolOnPath;
  std::function<Result<Settings>()> loadSettings = [] { return LoadSettings(); };
  std::function<Status(const Settings&)> saveSettings = [](const Settings& s) { return SaveSettings(s); };
  std::chrono::milliseconds frameInterval{80};
  std::chrono::milliseconds settle{50};
  std::function<void()> flushOutput = [] {};
  // Drops keys typed while the spinner ran, so they do not answer the first prompt.
  std::function<void()> discardTypeAhead = [] {};
  std::shared_ptr<platform::TaskPool> pool = platform::Tasks();    // the checks and the spinner
  std::function<TermSize()> termSize = [] { return TermSize{}; };  // the spinner's terminal
  PromptRelay* relay = nullptr;  // holds the spinner still while a tool asks; may be null
};

// The five checks at the same time under the spinner; a check whose tool is missing needs
// no task of its own, and one check runs on the calling thread.
ProviderStatuses runChecksWithSpinner(const ProviderSlots& slots, SequenceEnv& env);

// The sequence over prepared slots (steps after the header).
void runStartupSequence(const ProviderSlots& slots, SequenceEnv& env);

}  // namespace tarnwig::startup
