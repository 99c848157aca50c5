#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/printf.h>

#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

void Log(const std::string& text) { ProviderLog("GCP", text); }

constexpr size_t kLoggedOutput = 500;

}  // namespace

RealGcloudRunner::RealGcloudRunner(std::chrono::milliseconds timeout) : timeout_(timeout) {}

GcloudOutput RealGcloudRunner::Run(const std::vector<std::string>& args) { return RunWithin(args, timeout_); }

GcloudOutput RealGcloudRunner::RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  Log("CMD: gcloud " + platform::JoinArgs(args));
  ToolRun run = RunTool(
      {.tool = "gcloud", .output = ToolOutput::Stdout, .outputInError = false, .timeout = std::min(limit, timeout_)},
      args);
  GcloudOutput answer{std::move(run.answer.output), std::move(run.result.err), std::move(run.answer.error)};
  if (answer.output.size() > kLoggedOutput) {
    Log("OUT: " + answer.output.substr(0, kLoggedOutput) + "... (truncated)");
  } else if (!answer.output.empty()) {
    Log("OUT: " + answer.output);
  }
  if (!answer.stderrText.empty()) Log("STDERR: " + answer.stderrText);
  Log(answer.ok() ? std::string("OK") : "ERR: " + answer.error->what());
  return answer;
}

GCPProvider::GCPProvider(std::shared_ptr<db::DB> db, std::shared_ptr<GcloudRunner> runner, Console& console,
                         std::shared_ptr<platform::HTTPClient> http)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console), http_(std::move(http)) {
  if (!http_) http_ = platform::NewHTTPClient();
}

std::shared_ptr<GCPProvider> NewGCPProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<GCPProvider>(std::move(db), std::make_shared<RealGcloudRunner>());
}

void GCPProvider::SetClockForTest(ProbeMemo::Clock clock) { authenticated_.SetClockForTest(std::move(clock)); }

bool GCPProvider::IsInstalled() const { return platform::LookPath("gcloud").has_value(); }

void GCPProvider::SetSSHKey(const std::string& publicKey) {
  std::unique_lock lock(cacheMu_);
  sshPublicKey_ = publicKey;
}

std::string GCPProvider::ProjectID() const {
  std::shared_lock lock(cacheMu_);
  return projectID_;
}

std::vector<std::string> GCPProvider::withProject(std::vector<std::string> args) const {
  std::string project = ProjectID();
  if (!project.empty()) args.insert(args.end(), {"--project", project});
  return args;
}

bool GCPProvider::IsAuthenticated() {
  if (auto known = authenticated_.Get()) return *known;
  // The console, the log-in and every refresh ask this: a hung tool must not hold them.
  GcloudOutput r =
      runner_->RunWithin({"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"}, ShortCallLimit());
  if (!r.ok() && r.error->Is("timeout")) {
    Log(fmt::sprintf("Sign-in check: no answer within %d s, counted as not signed in", ShortCallLimit().count()));
  }
  const bool yes = r.ok() && !platform::Trim(r.output).empty();
  authenticated_.Set(yes);
  return yes;
}

Result<std::string> GCPProvider::GetCurrentProject() {
  GcloudOutput r = runner_->RunWithin({"config", "get-value", "project"}, ShortCallLimit());
  if (!r.ok()) return Fail(*r.error);
  return std::string(platform::Trim(r.output));
}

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

Status GCPProvider::EnsureProjectConfigured() {
  if (!ProjectID().empty()) return {};
  auto store = [this](const std::string& id) {
    std::unique_lock lock(cacheMu_);
    projectID_ = id;
  };
  if (GcloudOutput r = runner_->Run({"config", "get-value", "project"}); r.ok()) {
    std::string v(platform::Trim(r.output));
    if (!v.empty() && v != "(unset)" && v != "unset") {
      store(v);
      return {};
    }
  }
  console_.Print("\n[!] GCP project is not configured for gcloud\n");
  std::vector<gcp::Project> projects;
  if (GcloudOutput r = runner_->Run({"projects", "list", "--format=json"}); r.ok()) {
    projects = gcp::ParseProjects(r.output);
  }
  if (!projects.empty()) {
    console_.Print("[*] Select a project:\n");
    for (size_t i = 0; i < projects.size() && i < 50; ++i) {
      const auto& p = projects[i];
      std::string label = p.name.empty() ? p.projectID : fmt::sprintf("%s (%s)", p.projectID, p.name);
      console_.Print(fmt::sprintf("%2d) %s\n", static_cast<int>(i + 1), label));
    }
    console_.Print("\nEnter number (1..N) or type a project ID; blank to skip GCP:\n");
  } else {
    console_.Print("[*] Enter a default project ID to use (or leave blank to skip GCP):\n");
  }
  console_.Print("Project: ");
  std::string answer(platform::Trim(platform::FirstWord(console_.ReadLine())));
  if (answer.empty()) return Fail("gcp project not set");
  std::string choice = answer;
  if (!projects.empty()) {
    if (auto n = gcp::parsePositiveInt(answer); n && *n <= static_cast<std::int64_t>(projects.size())) {
      choice = projects[static_cast<size_t>(*n - 1)].projectID;
    }
  }
  // The id becomes an argument of every later command: it must not read as an option.
  if (auto ok = CheckArgValue("gcp project", choice); !ok) return ok;
  GcloudOutput set = runner_->Run({"config", "set", "project", choice});
  if (!set.ok()) return Wrapped("failed to set gcp project", *set.error);
  store(choice);
  return {};
}

Status GCPProvider::EnsureComputeEnabled() {
  const std::string project = ProjectID();
  if (project.empty()) return Fail("gcp project not set");
  GcloudOutput r = runner_->Run({"services", "list", "--enabled", "--filter",
                                 std::string("config.name:") + kGCPComputeService, "--format=value(config.name)",
                                 "--quiet", "--project", project});
  if (r.ok() && !platform::Trim(r.output).empty()) return {};
  console_.Print("\n[!] Compute Engine API is not enabled (or not accessible) for project: " + project + "\n");
  console_.Print(std::string("Enable ") + kGCPComputeService + " now? (y/n)\n");
  std::string answer(platform::Trim(console_.ReadLine()));
  if (answer != "y" && answer != "Y") return Fail("compute api not enabled");
  GcloudOutput en = runner_->Run({"services", "enable", kGCPComputeService, "--quiet", "--project", project});
  if (!en.ok()) return Wrapped("failed to enable compute api", *en.error);
  return {};
}

Result<std::string> GCPProvider::zoneForRegion(const std::string& region) {
  const std::string key = platform::Lower(region);
  auto known = [&]() -> std::optional<std::string> {
    std::shared_lock lock(cacheMu_);
    if (auto it = cache_.zones.find(key); it != cache_.zones.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  };
  if (auto zone = known()) return *zone;
  // The market and a prefetch may ask for one region at once: the second waits for the
  // first's answer instead of running its own lookup.
  std::shared_ptr<std::mutex> gate;
  {
    std::lock_guard lock(zoneGatesMu_);
    auto& g = zoneGates_[key];
    if (!g) g = std::make_shared<std::mutex>();
    gate = g;
  }
  std::lock_guard one(*gate);
  if (auto zone = known()) return *zone;
  GcloudOutput r = runner_->Run(
      withProject({"compute", "zones", "list", "--filter", fmt::sprintf("region:(%s)", key), "--format=value(name)",
                   "--quiet"}));
  if (!r.ok()) return Wrapped(fmt::sprintf("failed to list zones for %s", key), *r.error);
  std::string zone = gcp::ZoneOfRegion(r.output, key);
  if (zone.empty()) return Fail(fmt::sprintf("no zones found for region %s", key));
  std::unique_lock lock(cacheMu_);
  cache_.zones[key] = zone;
  return zone;
}

}  // namespace tarnwig::cloud
