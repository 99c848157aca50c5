// The console print and prompt operations of the start-up, before the terminal UI.
// The overloads without a console use cloud::RealConsole(), the one console reader and
// writer the adapters' sign-in dialogues share. Call from one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "internal/cloud/provider.hpp"
#include "internal/startup/status.hpp"

namespace tarnwig::startup {

// "  ✓ text", "  ! text", "  ✗ text" (control characters removed from text).
void PrintSuccess(std::string_view text);
void PrintInfo(std::string_view text);
void PrintError(std::string_view text);
void PrintSuccess(cloud::Console& console, std::string_view text);
void PrintInfo(cloud::Console& console, std::string_view text);
void PrintError(cloud::Console& console, std::string_view text);
// The line PrintInfo writes, for a writer that is no Console.
std::string InfoLine(std::string_view text);

void PrintHeader(cloud::Console& console);
// An empty line, the title in bold grey, an empty line.
void PrintSection(cloud::Console& console, std::string_view title);
void PrintProviderStatus(cloud::Console& console, const ProviderStatus& status);
void PrintMarketReady(cloud::Console& console);

struct InstallChoice {
  bool install = false;
  bool dontAskAgain = false;
};
// Asks whether to install "<tool> CLI"; end of input answers neither.
InstallChoice PromptInstall(cloud::Console& console, std::string_view tool);
// Asks whether to sign in with the provider; end of input answers no.
bool PromptAuth(cloud::Console& console, std::string_view provider);
// The SSH-key question of the entry point: only "y" or "Y" says yes.
bool PromptGenerateKey(cloud::Console& console);
bool PromptGenerateKey();

}  // namespace tarnwig::startup
