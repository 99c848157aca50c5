#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "internal/platform/format.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/azure/azure_parse.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/unique_fd.hpp"

namespace tarnwig::cloud {

std::size_t AzureVerbAt(const std::vector<std::string_view>& words) { return words.size() - 1; }

void azLog(std::string_view message) {
  auto dir = configdir::ConfigDir();
  if (!dir) return;
  const auto logs = *dir / "logs";
  (void)configdir::MakeFolders(logs, 0755);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return;
  char day[16], clock[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  const std::string path = (logs / (std::string(day) + "-azure.log")).string();
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return;
  // One write per entry: O_APPEND keeps concurrent entries whole.
  std::string entry;
  entry.reserve(message.size() + 24);
  entry.append("[").append(clock).append("] [AZ] ");
  // Provider text may carry terminal controls: line feeds stay (an entry may span lines),
  // the rest is written as the activity log writes it, so showing the file drives nothing.
  for (std::size_t start = 0;;) {
    const std::size_t nl = message.find('\n', start);
    entry.append(activitylog::EscapeControls(message.substr(start, nl - start)));
    if (nl == std::string_view::npos) break;
    entry.push_back('\n');
    start = nl + 1;
  }
  entry.push_back('\n');
  std::string_view rest = entry;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

ToolRun runAz(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  return RunTool({.tool = "az",
                  .verbAt = AzureVerbAt,
                  .output = ToolOutput::Stdout,
                  .outputInError = false,
                  .reason = azure::ReasonText,
                  .timeout = timeout},
                 args);
}

// Of a successful run's answer the log shows this much.
constexpr std::size_t kShownAnswer = 500;

// What the log shows after the command line, and the answer.
CommandOutput finishAz(ToolRun run) {
  // The answer holds the standard output (moved out of the result on success).
  const std::string& out = run.answer.output;
  const std::string& err = run.result.err;
  OutputLog log;
  if (!out.empty()) {
    if (auto shown = log.CutUnlessSpent(out, kShownAnswer)) azLog("OUT: " + *shown);
  }
  if (!err.empty()) {
    // What a failure printed is its reason: it has room even when the listing's is spent.
    auto shown = run.answer.ok() ? log.CutUnlessSpent(err) : log.Cut(err);
    if (shown) azLog("STDERR: " + *shown);
  }
  if (run.answer.ok()) {
    azLog("OK");
    return std::move(run.answer);
  }
  azLog("ERR: " + ProcessErrorText(run));
  return std::move(run.answer);
}

}  // namespace

CommandOutput runAzCommand(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  azLog("CMD: az " + platform::JoinArgs(args));
  return finishAz(runAz(args, timeout));
}

RealCommandRunner::RealCommandRunner(std::chrono::milliseconds timeout, std::shared_ptr<platform::TaskPool> pool)
    : timeout_(timeout), pool_(std::move(pool)) {}

CommandOutput RealCommandRunner::Run(const std::vector<std::string>& args) { return runAzCommand(args, timeout_); }

CommandOutput RealCommandRunner::RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  return runAzCommand(args, std::min(limit, timeout_));
}

std::function<CommandOutput()> RealCommandRunner::Begin(const std::vector<std::string>& args) {
  return BeginOnPool<ToolRun>(
      *pool_, [args, limit = timeout_] { return runAz(args, limit); },
      [args](ToolRun run) {
        azLog("CMD: az " + platform::JoinArgs(args));
        return finishAz(std::move(run));
      });
}

AzureProvider::AzureProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner,
                             std::shared_ptr<platform::HTTPClient> http, Console& console,
                             std::shared_ptr<CommandRunner> probeRunner)
    : db_(std::move(db)),
      runner_(std::move(runner)),
      probeRunner_(probeRunner ? std::move(probeRunner) : runner_),
      http_(std::move(http)),
      console_(console) {}

std::shared_ptr<AzureProvider> NewAzureProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<AzureProvider>(std::move(db), std::make_shared<RealCommandRunner>(),
                                         platform::NewHTTPClient(), RealConsole(),
                                         std::make_shared<RealCommandRunner>(ShortCallLimit()));
}

void AzureProvider::SetClockForTest(ProbeMemo::Clock clock) { authenticated_.SetClockForTest(std::move(clock)); }

bool AzureProvider::IsInstalled() const { return platform::LookPath("az").has_value(); }

bool AzureProvider::IsAuthenticated() {
  if (auto known = authenticated_.Get()) return *known;
  // The console, the log-in and every refresh ask this: the probe runner has the short
  // limit, so a hung tool counts as not signed in.
  CommandOutput r = probeRunner_->Run({"account", "show", "--query", "id", "-o", "tsv"});
  if (!r.ok() && r.error->Is("timeout")) {
    azLog(
        platform::Sprintf("Sign-in check: no answer within %d s, counted as not signed in", ShortCallLimit().count()));
  }
  authenticated_.Set(r.ok());
  return r.ok();
}

}  // namespace tarnwig::cloud
