// Sign-in, the project every command works in, its Compute Engine service and the user's key.
#include <mutex>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/gcp/gcp_parse.hpp"
#include "internal/platform/outside_text.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

// Written under the exclusive lock because CreateBox reads the key under a shared lock, possibly
// from another thread.
void GCPProvider::SetSSHKey(const std::string& publicKey) {
  std::unique_lock lock(cacheMu_);
  sshPublicKey_ = publicKey;
}

// Asks gcloud for its configured project within the short call limit; the trimmed output is the
// answer, and a failed run becomes the error.
Result<std::string> GCPProvider::GetCurrentProject() {
  CommandOutput r = runner_->RunWithin({"config", "get-value", "project"}, ShortCallLimit());
  if (!r.ok()) return Fail(*r.error);
  return std::string(platform::Trim(r.output));
}

// Runs the sign-in on the console; a launch failure or a nonzero exit is wrapped as a login
// failure. On success authenticated_, the remembered sign-in answer, is reset.
Status GCPProvider::Authenticate() {
  console_.Print("\n[*] Launching gcloud login (device code flow)...\n");
  console_.Print("[*] Follow the instructions below to authenticate.\n");
  auto status = console_.RunInteractive({"gcloud", "auth", "login", "--no-browser"}, {});
  if (!status) return Wrapped("gcloud login failed", status.error());
  if (*status != 0) return Wrapped("gcloud login failed", Error(fmt::format("exit status {}", *status), "exit"));
  authenticated_.Reset();
  console_.Print("[+] Login successful!\n");
  return {};
}

// Keeps a project already known; else takes gcloud's configured one; else lists projects and asks
// for a number or an id, checks it, sets it in gcloud and stores it under the lock. A blank answer
// fails.
Status GCPProvider::EnsureProjectConfigured() {
  if (!ProjectID().empty()) return {};
  auto store = [this](const std::string& id) {
    std::unique_lock lock(cacheMu_);
    projectID_ = id;
  };
  if (CommandOutput r = runner_->Run({"config", "get-value", "project"}); r.ok()) {
    std::string v(platform::Trim(r.output));
    // gcloud may print an unset marker in place of a project; such a value counts as no project.
    if (!v.empty() && v != "(unset)" && v != "unset") {
      store(v);
      return {};
    }
  }
  console_.Print("\n[!] GCP project is not configured for gcloud\n");
  std::vector<gcp::Project> projects;
  if (CommandOutput r = runner_->Run({"projects", "list", "--format=json"}); r.ok()) {
    projects = gcp::ParseProjects(r.output);
  }
  if (!projects.empty()) {
    console_.Print("[*] Select a project:\n");
    // At most the first 50 projects are shown, each label cleaned for the console.
    for (size_t i = 0; i < projects.size() && i < 50; ++i) {
      const auto& p = projects[i];
      std::string label = p.name.empty() ? p.projectID : platform::Sprintf("%s (%s)", p.projectID, p.name);
      label = platform::SanitizeForConsole(label);
      console_.Print(platform::Sprintf("%2d) %s\n", static_cast<int>(i + 1), label));
    }
    console_.Print("\nEnter number (1..N) or type a project ID; blank to skip GCP:\n");
  } else {
    console_.Print("[*] Enter a default project ID to use (or leave blank to skip GCP):\n");
  }
  console_.Print("Project: ");
  // Only the first word of the answer counts.
  std::string answer(platform::Trim(platform::FirstWord(console_.ReadLine())));
  if (answer.empty()) return Fail("gcp project not set");
  std::string choice = answer;
  if (!projects.empty()) {
    // A number from 1 to the count picks that listed project, as 2 of 3 gives projects[1]; any
    // other answer is used as typed.
    if (auto n = gcp::parsePositiveInt(answer); n && *n <= static_cast<std::int64_t>(projects.size())) {
      choice = projects[static_cast<size_t>(*n - 1)].projectID;
    }
  }
  // The id becomes an argument of every later command: it must not read as an option.
  if (auto ok = CheckArgValue("gcp project", choice); !ok) return ok;
  CommandOutput set = runner_->Run({"config", "set", "project", choice});
  if (!set.ok()) return Wrapped("failed to set gcp project", *set.error);
  store(choice);
  return {};
}

// Asks gcloud whether the Compute API is enabled for the project; empty output or a failed check
// prompts the user, and only "y" or "Y" runs the enable command.
Status GCPProvider::EnsureComputeEnabled() {
  const std::string project = ProjectID();
  if (project.empty()) return Fail("gcp project not set");
  CommandOutput r =
      runner_->Run({"services", "list", "--enabled", "--filter", std::string("config.name:") + kGCPComputeService,
                    "--format=value(config.name)", "--quiet", "--project", project});
  if (r.ok() && !platform::Trim(r.output).empty()) return {};
  console_.Print("\n[!] Compute Engine API is not enabled (or not accessible) for project: " +
                 platform::SanitizeForConsole(project) + "\n");
  console_.Print(std::string("Enable ") + kGCPComputeService + " now? (y/n)\n");
  std::string answer(platform::Trim(console_.ReadLine()));
  if (answer != "y" && answer != "Y") return Fail("compute api not enabled");
  CommandOutput en = runner_->Run({"services", "enable", kGCPComputeService, "--quiet", "--project", project});
  if (!en.ok()) return Wrapped("failed to enable compute api", *en.error);
  return {};
}

}  // namespace tarnwig::cloud
