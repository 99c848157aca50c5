/*
 * Decides how a missing provider command-line tool gets installed, then carries that out on the
 * machine. Each platform's Plan turns a tool into an ordered list of package-manager steps plus a
 * fallback message. RunInstallPlan walks those steps through an InstallHost, which RealHost backs
 * with PATH lookups and console processes. EnsureCLI skips all of this when the tool's command is
 * already on PATH. The per-tool Ensure functions bind EnsureCLI to the build's platform and one
 * shared real host.
 */
#include "internal/cloud/installer.hpp"

#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "internal/cloud/provider.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud {
namespace {

constexpr const char* kAzureDownloadURL = "https://learn.microsoft.com/cli/azure/install-azure-cli";
constexpr const char* kGcloudInstallURL = "https://cloud.google.com/sdk/docs/install";
constexpr const char* kAWSDownloadURL = "https://aws.amazon.com/cli/";
constexpr const char* kVultrReleasesURL = "https://github.com/vultr/vultr-cli/releases";
constexpr const char* kVultrScoopBucketURL = "https://github.com/vultr/scoop-vultr.git";

// Matches the package id exactly. The agreement and interactivity flags keep winget from asking
// questions, because the step runs with no input.
InstallStep winget(const std::string& id) {
  return {.manager = "winget",
          .label = "winget",
          .argv = {"winget", "install", "--id", id, "-e", "--accept-source-agreements", "--accept-package-agreements",
                   "--disable-interactivity"}};
}

// Used only for a root process on Debian. -y answers apt-get's confirmation, since the step's
// input is the null device.
InstallStep apt(const std::string& package) {
  return {.manager = "apt-get", .label = "apt-get", .argv = {"apt-get", "install", "-y", package}};
}

class RealHost : public InstallHost {
 public:
  bool Found(const std::string& command) override { return platform::LookPath(command).has_value(); }

  // Flushes first so text already buffered, such as the "Installing via" line, appears before the
  // child's output.
  Result<int> RunShown(const std::vector<std::string>& argv) override {
    // Live output on the console; the null device as input, so nothing waits for an answer.
    flush();
    return platform::RunOnConsoleNoInput(argv);
  }

  // The outcome of platform::Run is discarded, so a failed prelude command never stops its step.
  void RunQuiet(const std::vector<std::string>& argv) override { (void)platform::Run({.argv = argv}); }

  void Print(std::string_view text) override {
    RealConsole().Print(text);
    flush();
  }

 private:
  // Flushes both the C++ stream and C stdio, since text may sit in either buffer.
  static void flush() {
    std::cout.flush();
    std::fflush(stdout);
  }
};

}  // namespace

const char* CLIToolCommand(CLITool tool) {
  switch (tool) {
    case CLITool::AWS: return "aws";
    case CLITool::Azure: return "az";
    case CLITool::Gcloud: return "gcloud";
    case CLITool::Hcloud: return "hcloud";
    case CLITool::Vultr: return "vultr-cli";
  }
  // Reached only for a value outside the enum; the empty command then goes to Found.
  return "";
}

// Steps are listed in the order they are tried. For Vultr, scoop first adds the vultr bucket
// quietly and then installs; if scoop is absent or fails, choco is tried.
InstallPlan WindowsInstallPlatform::Plan(CLITool tool) const {
  switch (tool) {
    case CLITool::Azure:
      return {{winget("Microsoft.AzureCLI")}, std::string("please install Azure CLI: ") + kAzureDownloadURL};
    case CLITool::Gcloud:
      return {{winget("Google.CloudSDK"),
               {.manager = "choco", .label = "chocolatey", .argv = {"choco", "install", "gcloudsdk", "-y"}}},
              std::string("please install Google Cloud SDK manually from ") + kGcloudInstallURL};
    case CLITool::Hcloud:
      return {
          {winget("HetznerCloud.CLI"), {.manager = "scoop", .label = "scoop", .argv = {"scoop", "install", "hcloud"}}},
          "please install hcloud manually: winget install HetznerCloud.CLI"};
    case CLITool::AWS: return {{winget("Amazon.AWSCLI")}, std::string("please install AWS CLI: ") + kAWSDownloadURL};
    case CLITool::Vultr:
      return {{{.manager = "scoop",
                .label = "scoop",
                .prelude = {{"scoop", "bucket", "add", "vultr", kVultrScoopBucketURL}},
                .argv = {"scoop", "install", "vultr-cli"}},
               {.manager = "choco", .label = "chocolatey", .argv = {"choco", "install", "vultr-cli", "-y"}}},
              std::string("please install vultr-cli manually from ") + kVultrReleasesURL};
  }
  // Reached only for a value outside the enum: a plan with no steps and empty failure text.
  return {};
}

InstallPlan DebianInstallPlatform::Plan(CLITool tool) const {
  // A non-root process gets a plan with no steps, so RunInstallPlan returns the manual text
  // without running anything.
  auto packaged = [this](const char* package, std::string failure) {
    InstallPlan p{.failureText = std::move(failure)};
    if (root_) p.steps.push_back(apt(package));
    return p;
  };
  switch (tool) {
    case CLITool::Azure: return packaged("azure-cli", "please install Azure CLI: sudo apt-get install azure-cli");
    case CLITool::AWS: return packaged("awscli", "please install AWS CLI: sudo apt-get install awscli");
    case CLITool::Hcloud:
      return packaged("hcloud-cli", "please install hcloud manually: sudo apt-get install hcloud-cli");
    case CLITool::Gcloud:
      // Debian carries no package of its own; only the vendor's apt source has one.
      return {{}, std::string("please install Google Cloud SDK manually from ") + kGcloudInstallURL};
    case CLITool::Vultr: return {{}, std::string("please install vultr-cli manually from ") + kVultrReleasesURL};
  }
  return {};
}

// Built once, on the first call. Off Windows, root is decided by the effective uid at that moment
// and kept for the life of the process.
const InstallPlatform& CurrentInstallPlatform() {
#ifdef _WIN32
  static const WindowsInstallPlatform platform;
#else
  static const DebianInstallPlatform platform(::geteuid() == 0);
#endif
  return platform;
}

InstallHost& RealInstallHost() {
  static RealHost host;
  return host;
}

// Example: steps winget then scoop, winget found but exits 1, scoop not on PATH, so the result is
// the plan's failure text. A plan with no steps fails at once.
[[nodiscard]] Status RunInstallPlan(const InstallPlan& plan, InstallHost& host) {
  for (const InstallStep& step : plan.steps) {
    if (!host.Found(step.manager)) continue;
    host.Print("[*] Installing via " + step.label + "...\n");
    for (const auto& pre : step.prelude) host.RunQuiet(pre);
    auto status = host.RunShown(step.argv);
    // A launch error and a nonzero exit both fall through to the next step.
    if (status && *status == 0) return {};
  }
  return std::unexpected(Error(plan.failureText));
}

[[nodiscard]] Status EnsureCLI(CLITool tool, const InstallPlatform& platform, InstallHost& host) {
  // Only the presence of the command on PATH is checked, not its version.
  if (host.Found(CLIToolCommand(tool))) return {};
  return RunInstallPlan(platform.Plan(tool), host);
}

// All five use the same static platform and host.
[[nodiscard]] Status EnsureAzureCLI() { return EnsureCLI(CLITool::Azure, CurrentInstallPlatform(), RealInstallHost()); }
[[nodiscard]] Status EnsureGcloudCLI() {
  return EnsureCLI(CLITool::Gcloud, CurrentInstallPlatform(), RealInstallHost());
}
[[nodiscard]] Status EnsureHcloudCLI() {
  return EnsureCLI(CLITool::Hcloud, CurrentInstallPlatform(), RealInstallHost());
}
[[nodiscard]] Status EnsureAWSCLI() { return EnsureCLI(CLITool::AWS, CurrentInstallPlatform(), RealInstallHost()); }
[[nodiscard]] Status EnsureVultrCLI() { return EnsureCLI(CLITool::Vultr, CurrentInstallPlatform(), RealInstallHost()); }

}  // namespace tarnwig::cloud
