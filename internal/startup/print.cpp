#include "internal/platform/format.hpp"
#include "internal/startup/print.hpp"

#include "internal/startup/text.hpp"

namespace tarnwig::startup {
namespace {

std::string formatLine(const char* icon, std::string_view text) {
  return platform::Sprintf("  %s %s\n", icon, SanitizeForConsole(text));
}

void printLine(cloud::Console& console, const char* icon, std::string_view text) {
  console.Print(formatLine(icon, text));
}

constexpr const char* kIconSuccess = "\033[32m✓\033[0m";
constexpr const char* kIconInfo = "\033[33m!\033[0m";
constexpr const char* kIconError = "\033[31m✗\033[0m";

}  // namespace

void PrintSuccess(cloud::Console& console, std::string_view text) { printLine(console, kIconSuccess, text); }
void PrintInfo(cloud::Console& console, std::string_view text) { printLine(console, kIconInfo, text); }
void PrintError(cloud::Console& console, std::string_view text) { printLine(console, kIconError, text); }
std::string InfoLine(std::string_view text) { return formatLine(kIconInfo, text); }
void PrintSuccess(std::string_view text) { PrintSuccess(cloud::RealConsole(), text); }
void PrintInfo(std::string_view text) { PrintInfo(cloud::RealConsole(), text); }
void PrintError(std::string_view text) { PrintError(cloud::RealConsole(), text); }

void PrintHeader(cloud::Console& console) {
  console.Print(
      "\n"
      "\033[1;36m╔═══════════════════════════════════════╗\033[0m\n"
      "\033[1;36m║\033[0m       \033[1;37mTARNWIG\033[0m Spinning Up...          \033[1;36m║\033[0m\n"
      "\033[1;36m╚═══════════════════════════════════════╝\033[0m\n"
      "\n");
}

void PrintSection(cloud::Console& console, std::string_view title) {
  console.Print(platform::Sprintf("\n\033[1;90m─── %s ───\033[0m\n\n", title));
}

void PrintProviderStatus(cloud::Console& console, const ProviderStatus& st) {
  std::string icon, state;
  if (!st.Installed) {
    icon = "\033[90m○\033[0m";
    state = "\033[90mnot installed\033[0m";
  } else if (st.NeedsAuth) {
    icon = "\033[33m!\033[0m";
    state = "\033[33mneeds auth\033[0m";
  } else if (st.Online) {
    icon = "\033[32m✓\033[0m";
    state = "\033[32monline\033[0m";
    if (!st.Detail.empty()) state += platform::Sprintf(" \033[90m(%s)\033[0m", SanitizeForConsole(st.Detail));
  } else if (st.Configured) {
    icon = "\033[33m!\033[0m";
    state = "\033[33mconfigured\033[0m";
  } else {
    icon = "\033[31m✗\033[0m";
    state = "\033[31moffline\033[0m";
  }
  console.Print(platform::Sprintf("  %-18s %s %s\n", st.Name, icon, state));
}

void PrintMarketReady(cloud::Console& console) {
  console.Print("\n\033[1;32m  Sky is live. Go for TarnWig orbital insertion...\033[0m\n\n");
}

InstallChoice PromptInstall(cloud::Console& console, std::string_view tool) {
  console.Print(platform::Sprintf("\n  Would you like to install %s CLI?\n", tool));
  console.Print("  \033[1m[Y]\033[0mes  \033[1m[N]\033[0mo  \033[1m[D]\033[0mon't ask again: ");
  switch (ParseInstallAnswer(console.ReadLine())) {
    case InstallAnswer::Install: return {.install = true};
    case InstallAnswer::DontAskAgain: return {.dontAskAgain = true};
    case InstallAnswer::Neither: break;
  }
  return {};
}

bool PromptAuth(cloud::Console& console, std::string_view provider) {
  console.Print(platform::Sprintf("\n  Would you like to authenticate with %s?\n", provider));
  console.Print("  \033[1m[Y]\033[0mes  \033[1m[N]\033[0mo: ");
  return ParseAuthAnswer(console.ReadLine());
}

bool PromptGenerateKey(cloud::Console& console) {
  console.Print("  Would you like to generate an SSH key? [Y/N]: ");
  return ParseKeyAnswer(console.ReadLine());
}
bool PromptGenerateKey() { return PromptGenerateKey(cloud::RealConsole()); }

}  // namespace tarnwig::startup
