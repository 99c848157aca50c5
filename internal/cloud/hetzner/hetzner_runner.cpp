#include <mutex>

#include <fmt/printf.h>

#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/platform/strings.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud {

RealHetznerCommandRunner::RealHetznerCommandRunner(std::chrono::milliseconds timeout) : timeout_(timeout) {}

CommandOutput RealHetznerCommandRunner::Run(const std::vector<std::string>& args) {
  ProviderLog("HETZNER", "Running: hcloud " + platform::JoinArgs(args));
  // JSON comes from stdout alone: a warning on stderr must not spoil the list. The error
  // still carries everything the tool said.
  ToolRun run = RunTool({.tool = "hcloud", .output = ToolOutput::Stdout, .outputInError = true, .timeout = timeout_}, args);
  if (!run.answer.ok()) {
    ProviderLog("HETZNER", fmt::sprintf("Error: %s, Output: %s", run.answer.error->what(),
                                                   run.result.combined));
    run.answer.output.clear();
  }
  return std::move(run.answer);
}

HetznerProvider::HetznerProvider(std::shared_ptr<db::DB> db, std::shared_ptr<HetznerCommandRunner> runner,
                                 Console& console)
    : db_(std::move(db)),
      runner_(std::move(runner)),
      console_(console) {}

std::shared_ptr<HetznerProvider> NewHetznerProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<HetznerProvider>(std::move(db), std::make_shared<RealHetznerCommandRunner>());
}

void HetznerProvider::SetClockForTest(Clock clock) { available_.SetClockForTest(std::move(clock)); }

bool HetznerProvider::IsInstalled() const { return platform::LookPath("hcloud").has_value(); }

bool HetznerProvider::IsAvailable() {
  if (auto known = available_.Get()) return *known;
  bool yes = false;
  if (IsInstalled()) {
    CommandOutput r = runner_->Run({"context", "active"});
    yes = r.ok() && !platform::Trim(r.output).empty();
  }
  available_.Set(yes);
  return yes;
}

Result<std::string> HetznerProvider::GetActiveContext() {
  CommandOutput r = runner_->Run({"context", "active"});
  if (!r.ok()) return Wrapped("no active context", *r.error);
  return std::string(platform::Trim(r.output));
}

std::string HetznerProvider::SSHKeyName() const {
  std::shared_lock lock(cacheMu_);
  return sshKeyName_;
}

double hetznerTypePrices::For(const std::string& location) const {
  if (monthly.empty()) return 0;
  std::string want = platform::Lower(location);
  for (const auto& [loc, price] : monthly) {
    if (platform::Lower(loc) == want) return price;
  }
  return monthly.front().second;
}

}  // namespace tarnwig::cloud
