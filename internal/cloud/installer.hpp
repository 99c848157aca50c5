// Installers for a missing provider tool. Each platform describes, per tool, a list of
// package-manager steps tried in order; the shared step runner takes a step only when its
// manager is on PATH, stops at the first success and otherwise returns the tool's
// failure text. Runs before the terminal UI, on the console; one installer at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

enum class CLITool { AWS, Azure, Gcloud, Hcloud, Vultr };

// The command a tool is found by on PATH ("aws", "az", "gcloud", "hcloud", "vultr-cli").
const char* CLIToolCommand(CLITool tool);

struct InstallStep {
  std::string manager;  // looked up on PATH before the step is taken
  std::string label;    // shown as "[*] Installing via <label>..."
  // Run first with output discarded and results ignored (such as adding a package source).
  std::vector<std::vector<std::string>> prelude;
  std::vector<std::string> argv;  // the install itself; exit status 0 is success
};

struct InstallPlan {
  std::vector<InstallStep> steps;
  std::string failureText;  // the error when no step succeeded
};

// How one platform installs the tools.
class InstallPlatform {
 public:
  virtual ~InstallPlatform() = default;
  virtual InstallPlan Plan(CLITool tool) const = 0;
};

// winget, Chocolatey and Scoop.
class WindowsInstallPlatform : public InstallPlatform {
 public:
  InstallPlan Plan(CLITool tool) const override;
};

// Debian packages through apt-get when running as root; otherwise only the manual text.
// Tools without a Debian package are never fetched from elsewhere.
class DebianInstallPlatform : public InstallPlatform {
 public:
  explicit DebianInstallPlatform(bool root) : root_(root) {}
  InstallPlan Plan(CLITool tool) const override;

 private:
  bool root_;
};

// The platform this build runs on.
const InstallPlatform& CurrentInstallPlatform();

// The machine as an installer sees it.
class InstallHost {
 public:
  virtual ~InstallHost() = default;
  virtual bool Found(const std::string& command) = 0;
  // Runs with no input; the child's messages go to the user. The exit status.
  [[nodiscard]] virtual Result<int> RunShown(const std::vector<std::string>& argv) = 0;
  // Runs with no input and its output discarded; the outcome is not wanted.
  virtual void RunQuiet(const std::vector<std::string>& argv) = 0;
  virtual void Print(std::string_view text) = 0;
};
InstallHost& RealInstallHost();

// Tries the plan's steps in order; success at the first step that exits with status 0.
[[nodiscard]] Status RunInstallPlan(const InstallPlan& plan, InstallHost& host);

// Nothing when the tool is already on PATH; otherwise the platform's plan.
[[nodiscard]] Status EnsureCLI(CLITool tool, const InstallPlatform& platform, InstallHost& host);

[[nodiscard]] Status EnsureAzureCLI();
[[nodiscard]] Status EnsureGcloudCLI();
[[nodiscard]] Status EnsureHcloudCLI();
[[nodiscard]] Status EnsureAWSCLI();
[[nodiscard]] Status EnsureVultrCLI();

}  // namespace tarnwig::cloud
