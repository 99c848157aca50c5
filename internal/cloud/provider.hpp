// What the five provider adapters share: the command-runner seams, the offer interfaces,
// the console seam of the sign-in dialogues, the 730-hour month, the marks left at the
// providers and the OS-family rule. The adapters themselves live in aws/, azure/, gcp/,
// hetzner/ and vultr/; the rest of the program reaches them through adapters.hpp.
// Every adapter is shared by many threads; its in-memory caches sit behind its own
// cacheMu, which is never held while a tool runs or while the database is used.
#pragma once

#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud {

using platform::Fail;
using platform::Wrapped;

// Error code of an operation this build does not have yet for a provider.
inline constexpr const char* kNotSupported = "not_supported";

// The limit of a sign-in probe and of any tool call made while the screen waits (the
// console start-up, the log-in): a hung tool then counts as a failure instead of a freeze.
inline constexpr std::chrono::seconds kShortCallLimit{20};
// kShortCallLimit, or the whole seconds in TARNWIG_SHORT_CALL_LIMIT when that is set (tests
// of hung tools use it); read once.
std::chrono::seconds ShortCallLimit();

// Monthly figures are the hourly price times this (and hourly = monthly / this).
inline constexpr double kHoursPerMonth = 730.0;

// Marks left on what the adapters create at the providers.
inline constexpr const char* kSSHKeyName = "tarnwig";  // Hetzner and Vultr key name
inline constexpr const char* kAWSKeyPairName = "tarnwig-key";
inline constexpr const char* kAWSSecurityGroup = "tarnwig-sg";
inline constexpr const char* kAWSSecurityGroupDescription = "TARNWIG managed security group";
inline constexpr const char* kAWSPrivateKeyFile = "tarnwig-aws.pem";  // in the configuration folder
inline constexpr const char* kManagedByKey = "ManagedBy";             // AWS tag and Hetzner label
inline constexpr const char* kManagedByValue = "TARNWIG";
inline constexpr const char* kHetznerLabel = "ManagedBy=TARNWIG";
inline constexpr const char* kVultrTag = "TARNWIG";
inline constexpr const char* kFirewallNameFormat = "tarnwig-%s-fw";  // Hetzner name, Vultr description
inline constexpr const char* kGCPNetworkTagFormat = "tarnwig-%s";
inline constexpr const char* kGCPFirewallRuleFormat = "tarnwig-%s-port-%d";
inline constexpr const char* kGCPFirewallRuleDescriptionFormat = "TARNWIG: Allow port %d for %s";
inline constexpr const char* kDefaultAzureResourceGroup = "tarnwig-rg";  // an Azure box's group when it names none

// What a runner's Run gives back: the output bytes, the error output where the runner keeps
// it apart (gcloud's), and, on failure, the error.
struct CommandOutput {
  std::string output;
  std::optional<Error> error;  // absent on success
  std::string stderrText;
  bool ok() const { return !error.has_value(); }
};

// The command seam of every adapter: one Run per tool call with the tool's arguments (not
// the tool name). The tool's standard input is empty. Implementations are stateless and
// thread-safe.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  [[nodiscard]] virtual CommandOutput Run(const std::vector<std::string>& args) = 0;
  // Run with a shorter time limit of its own; a runner without limits ignores it.
  [[nodiscard]] virtual CommandOutput RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    (void)limit;
    return Run(args);
  }
  // Starts args now where it can, for an answer taken by calling the result; the log shows
  // the run when it is taken, so log lines keep the order of the takes. An answer never
  // taken is dropped unlogged. By default the run happens at the take.
  [[nodiscard]] virtual std::function<CommandOutput()> Begin(const std::vector<std::string>& args) {
    return [this, args] { return Run(args); };
  }
};

// The one interface over the adapters: offers of a region.
class OfferProvider {
 public:
  virtual ~OfferProvider() = default;
  [[nodiscard]] virtual Result<std::vector<models::Offer>> ListOffers(const std::string& region) = 0;
};

// Optional capabilities; a caller tests for them with dynamic_cast and falls back to
// ListOffers when absent.
class FreshOfferProvider {  // all five: bypasses the in-memory and answer caches
 public:
  virtual ~FreshOfferProvider() = default;
  [[nodiscard]] virtual Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region) = 0;
};
class SharedOfferProvider {  // Azure: the remembered list itself, read-only, no copy made
 public:
  virtual ~SharedOfferProvider() = default;
  [[nodiscard]] virtual Result<std::shared_ptr<const std::vector<models::Offer>>> ListOffersShared(
      const std::string& region) = 0;
};

// The console as the sign-in dialogues see it, and the tool runs they start directly
// (not through the runner, so not logged). RealConsole() is stdin/stdout; tests replace it.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Print(std::string_view text) = 0;
  // One line without its end; empty at end of input.
  virtual std::string ReadLine() = 0;
  // One line read with echo off when stdin is a terminal; the terminal is restored on
  // every path, an interrupt included.
  virtual std::string ReadSecret() = 0;
  // A captured run (stdin bytes, extra environment); its output is the caller's to show.
  [[nodiscard]] virtual Result<platform::RunResult> Run(const platform::RunOptions& options) = 0;
  // A run that owns the console; the exit status (128 + signal when killed).
  [[nodiscard]] virtual Result<int> RunInteractive(
      const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& extraEnv) = 0;
  // Opens an address in the user's browser; failure is ignored.
  virtual void OpenBrowser(const std::string& url) = 0;
  // One pasted line (CR or LF ends it) followed by whatever of the paste is already there,
  // line ends included; nullopt at end of input, or when stop() turns true before anything
  // was typed, so an abandoned read never takes a later answer. The default cannot be
  // abandoned: it is ReadLine.
  virtual std::optional<std::string> ReadPaste(const std::function<bool()>& stop);
};
Console& RealConsole();

}  // namespace tarnwig::cloud
