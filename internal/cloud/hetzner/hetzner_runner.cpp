#include <algorithm>
#include <mutex>
#include <optional>

#include "internal/platform/format.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/platform/strings.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

std::size_t HcloudVerbAt([[maybe_unused]] const std::vector<std::string_view>& words) { return 1; }

RealHetznerCommandRunner::RealHetznerCommandRunner(std::chrono::milliseconds timeout,
                                                   std::shared_ptr<platform::TaskPool> pool)
    : timeout_(timeout), pool_(std::move(pool)) {}

namespace {

void LogRunning(const std::vector<std::string>& args) {
  ProviderLog("HETZNER", "Running: hcloud " + platform::JoinArgs(args));
}

ToolRun RunHcloud(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  // JSON comes from stdout alone: a warning on stderr must not spoil the list. The error
  // carries what the tool said of why.
  return RunTool({.tool = "hcloud",
                  .verbAt = HcloudVerbAt,
                  .output = ToolOutput::Stdout,
                  .outputInError = false,
                  .reason = hetzner::ToolReason,
                  .reasonInBoth = true,
                  .timeout = limit},
                 args);
}

}  // namespace

ToolRun RealHetznerCommandRunner::runTool(const std::vector<std::string>& args, std::chrono::milliseconds limit) const {
  return RunHcloud(args, std::min(limit, timeout_));
}

CommandOutput RealHetznerCommandRunner::finish(ToolRun run) {
  if (!run.answer.ok()) {
    OutputLog log;
    ProviderLog("HETZNER",
                platform::Sprintf("Error: %s, Output: %s", ProcessErrorText(run), log.Cut(run.result.combined())));
    run.answer.output.clear();
  }
  return std::move(run.answer);
}

CommandOutput RealHetznerCommandRunner::Run(const std::vector<std::string>& args) { return RunWithin(args, timeout_); }

CommandOutput RealHetznerCommandRunner::RunWithin(const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit) {
  LogRunning(args);
  return finish(runTool(args, limit));
}

std::function<CommandOutput()> RealHetznerCommandRunner::Begin(const std::vector<std::string>& args) {
  // An answer nobody takes (the listing failed first) is waited for, unlogged, when the
  // call is dropped: no run outlives its caller, and a failing refresh does not leave a
  // tool behind it at every tick.
  return BeginOnPool<ToolRun>(
      *pool_, [args, limit = timeout_] { return RunHcloud(args, limit); },
      [args](ToolRun run) {
        LogRunning(args);
        return finish(std::move(run));
      });
}

HetznerProvider::HetznerProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console) {}

std::shared_ptr<HetznerProvider> NewHetznerProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<HetznerProvider>(std::move(db), std::make_shared<RealHetznerCommandRunner>());
}

void HetznerProvider::SetClockForTest(Clock clock) {
  now_ = clock;
  available_.SetClockForTest(std::move(clock));
}

bool HetznerProvider::IsInstalled() const { return platform::LookPath("hcloud").has_value(); }

void HetznerProvider::rememberContext(bool available, std::string name) {
  {
    std::unique_lock lock(cacheMu_);
    activeContext_ = available ? std::move(name) : std::string();
  }
  available_.Set(available);
}

bool HetznerProvider::IsAvailable() {
  if (auto known = available_.Get()) return *known;
  bool yes = false;
  std::string name;
  if (IsInstalled()) {
    // The console, the log-in and every refresh ask this: a hung tool must not hold them.
    CommandOutput r = runner_->RunWithin({"context", "active"}, ShortCallLimit());
    name = platform::Trim(r.output);
    yes = r.ok() && !name.empty();
    if (!r.ok() && r.error->Is("timeout")) {
      ProviderLog("HETZNER", platform::Sprintf("Sign-in check: no answer within %d s, counted as not signed in",
                                               ShortCallLimit().count()));
    }
  }
  rememberContext(yes, std::move(name));
  return yes;
}

Result<std::string> HetznerProvider::GetActiveContext() {
  // The probe ran the same command moments ago (start-up asks both in a row).
  if (available_.Get() == true) {
    std::shared_lock lock(cacheMu_);
    if (!activeContext_.empty()) return activeContext_;
  }
  CommandOutput r = runner_->RunWithin({"context", "active"}, ShortCallLimit());
  if (!r.ok()) {
    rememberContext(false, {});
    return Wrapped("no active context", *r.error);
  }
  std::string name(platform::Trim(r.output));
  rememberContext(!name.empty(), name);
  return name;
}

}  // namespace tarnwig::cloud
