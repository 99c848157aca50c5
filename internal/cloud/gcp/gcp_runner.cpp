/*
 * Runs gcloud for the GCP provider, logging every run to the activity log, and holds the
 * provider's construction and its sign-in check. Run uses the runner's own timeout; RunWithin lets
 * a caller ask for a shorter one, logs a CMD line, runs the tool, then logs stdout, stderr and OK
 * or ERR in that order. IsAuthenticated goes through RunWithin with the short limit and stores
 * each answer in a memo that later calls read first.
 */
#include <algorithm>
#include <mutex>
#include <optional>

#include "internal/platform/format.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/gcp/gcp_parse.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

// Index of the verb among the arguments: "compute instances list" has it at 2, "auth list" at 1.
std::size_t GcloudVerbAt(const std::vector<std::string_view>& words) { return words[0] == "compute" ? 2 : 1; }

namespace {

void Log(const std::string& text) { ProviderLog("GCP", text); }

// Of a successful run's answer the log shows this much.
constexpr size_t kShownAnswer = 500;

}  // namespace

RealGcloudRunner::RealGcloudRunner(std::chrono::milliseconds timeout) : timeout_(timeout) {}

CommandOutput RealGcloudRunner::Run(const std::vector<std::string>& args) { return RunWithin(args, timeout_); }

CommandOutput RealGcloudRunner::RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  Log("CMD: gcloud " + platform::JoinArgs(args));
  // std::min means a limit can only shorten the runner's timeout: RunWithin with 20 s on a runner
  // built with 300 ms still stops at 300 ms.
  ToolRun run = RunTool({.tool = "gcloud",
                         .verbAt = GcloudVerbAt,
                         .output = ToolOutput::Stdout,
                         .outputInError = false,
                         .reason = gcp::ToolReason,
                         .timeout = std::min(limit, timeout_)},
                        args);
  OutputLog log;
  // Read before run.answer is moved from below.
  const std::string processError = run.answer.ok() ? std::string() : ProcessErrorText(run);
  CommandOutput answer{std::move(run.answer.output), std::move(run.answer.error), std::move(run.result.err)};
  if (!answer.output.empty()) {
    // Stdout longer than 500 bytes is logged as its first 500 and a truncation mark; the fake-tool
    // test shows 501 bytes logged that way.
    if (auto shown = log.CutUnlessSpent(answer.output, kShownAnswer)) Log("OUT: " + *shown);
  }
  if (!answer.stderrText.empty()) {
    // What a failure printed is its reason: it has room even when the listing's is spent.
    auto shown = answer.ok() ? log.CutUnlessSpent(answer.stderrText) : log.Cut(answer.stderrText);
    if (shown) Log("STDERR: " + *shown);
  }
  // A failed run's ERR line carries only the process error, such as "exit status 1"; the tool's
  // own message is in the STDERR line above it.
  Log(answer.ok() ? std::string("OK") : "ERR: " + processError);
  return answer;
}

GCPProvider::GCPProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console,
                         std::shared_ptr<platform::HTTPClient> http)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console), http_(std::move(http)) {
  // A null client is replaced, so http_ is set for every later request.
  if (!http_) http_ = platform::NewHTTPClient();
}

std::shared_ptr<GCPProvider> NewGCPProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<GCPProvider>(std::move(db), std::make_shared<RealGcloudRunner>());
}

void GCPProvider::SetClockForTest(ProbeMemo::Clock clock) { authenticated_.SetClockForTest(std::move(clock)); }

bool GCPProvider::IsInstalled() const { return platform::LookPath("gcloud").has_value(); }

std::string GCPProvider::ProjectID() const {
  std::shared_lock lock(cacheMu_);
  return projectID_;
}

std::vector<std::string> GCPProvider::withProject(std::vector<std::string> args) const {
  std::string project = ProjectID();
  // Appended last, which is why the tests' command strings end in "--project p1".
  if (!project.empty()) args.insert(args.end(), {"--project", project});
  return args;
}

bool GCPProvider::IsAuthenticated() {
  // A remembered answer, false as well as true, skips the tool until the memo lapses.
  if (auto known = authenticated_.Get()) return *known;
  // The console, the log-in and every refresh ask this: a hung tool must not hold them.
  CommandOutput r =
      runner_->RunWithin({"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"}, ShortCallLimit());
  if (!r.ok() && r.error->Is("timeout")) {
    Log(platform::Sprintf("Sign-in check: no answer within %d s, counted as not signed in", ShortCallLimit().count()));
  }
  // Signed in only if the run succeeded and listed at least one non-blank account; a timeout, a
  // failure or a blank answer is stored as false.
  const bool yes = r.ok() && !platform::Trim(r.output).empty();
  authenticated_.Set(yes);
  return yes;
}

}  // namespace tarnwig::cloud
