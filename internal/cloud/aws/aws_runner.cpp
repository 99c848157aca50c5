#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "internal/platform/format.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_internal.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

namespace {

// Of a successful run's answer the log shows this much.
constexpr std::size_t kShownAnswer = 500;

}  // namespace

std::size_t AWSVerbAt([[maybe_unused]] const std::vector<std::string_view>& words) { return 1; }

platform::RunOptions newAWSCommand(const std::vector<std::string>& args) {
  platform::RunOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back("aws");
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.extraEnv = {{"AWS_PAGER", ""}, {"AWS_CLI_AUTO_PROMPT", "off"}};
  return o;
}

RealAWSRunner::RealAWSRunner(std::chrono::milliseconds timeout) : timeout_(timeout) {}

CommandOutput RealAWSRunner::Run(const std::vector<std::string>& args) { return RunWithin(args, timeout_); }

CommandOutput RealAWSRunner::RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  aws::Log("CMD: aws " + platform::JoinArgs(args));
  platform::RunOptions o = newAWSCommand(args);
  ToolRun run = RunTool({.tool = "aws",
                         .verbAt = AWSVerbAt,
                         .output = ToolOutput::Stdout,
                         .outputInError = false,
                         .reason = aws::ToolReason,
                         .env = o.extraEnv,
                         .timeout = std::min(limit, timeout_)},
                        args);
  OutputLog log;
  if (!run.answer.ok()) {
    aws::Log(platform::Sprintf("ERR: %s\nOutput: %s", ProcessErrorText(run), log.Cut(run.result.combined())));
    return std::move(run.answer);
  }
  // The private key of a new key pair never reaches the log.
  const bool secret = args.size() >= 2 && args[0] == "ec2" && args[1] == "create-key-pair";
  if (!secret) {
    // The answer took stdout; both streams, in their order, are only needed with a warning.
    std::optional<std::string> shown;
    if (run.result.err.empty()) {
      shown = log.CutUnlessSpent(run.answer.output, kShownAnswer);
    } else {
      run.result.out.swap(run.answer.output);
      shown = log.CutUnlessSpent(run.result.combined(), kShownAnswer);
      run.result.out.swap(run.answer.output);
    }
    if (shown) aws::Log("OUT: " + *shown);
  }
  aws::Log("OK");
  return std::move(run.answer);
}

AWSProvider::AWSProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console,
                         std::shared_ptr<platform::TaskPool> pool)
    : db_(std::move(db)),
      runner_(std::move(runner)),
      console_(console),
      pool_(std::move(pool)),
      startTask_([pool = pool_](std::function<void()> task) { pool->Go(std::move(task)); }) {}

AWSProvider::~AWSProvider() {
  {
    std::lock_guard lock(fetchMu_);
    fetchQueue_.clear();
  }
  WaitForPriceFetches();
}

std::shared_ptr<AWSProvider> NewAWSProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<AWSProvider>(std::move(db), std::make_shared<RealAWSRunner>());
}

void AWSProvider::SetClockForTest(Clock clock) { authenticated_.SetClockForTest(std::move(clock)); }
void AWSProvider::SetTaskStarterForTest(TaskStarter starter) { startTask_ = std::move(starter); }

bool AWSProvider::IsInstalled() const { return platform::LookPath("aws").has_value(); }

bool AWSProvider::IsAvailable() { return IsInstalled() && IsAuthenticated(); }

bool AWSProvider::IsAuthenticated() {
  if (auto known = authenticated_.Get()) return *known;
  // The console, the log-in and every refresh ask this: a hung tool must not hold them.
  CommandOutput r = runner_->RunWithin({"sts", "get-caller-identity", "--output", "json"}, ShortCallLimit());
  if (!r.ok() && r.error->Is("timeout")) {
    aws::Log(
        platform::Sprintf("Sign-in check: no answer within %d s, counted as not signed in", ShortCallLimit().count()));
  }
  authenticated_.Set(r.ok());
  return r.ok();
}

void AWSProvider::forgetAuth() { authenticated_.Reset(); }

Result<std::string> AWSProvider::GetCurrentRegion() {
  CommandOutput r = runner_->RunWithin({"configure", "get", "region"}, ShortCallLimit());
  std::string region = r.ok() ? std::string(platform::Trim(r.output)) : std::string();
  // `configure get` reads only the files; requests also honour the environment.
  if (region.empty()) {
    if (const char* env = std::getenv("AWS_DEFAULT_REGION"); env && *env) region = platform::Trim(env);
  }
  if (region.empty()) return std::string("us-east-1");
  std::unique_lock lock(cacheMu_);
  region_ = region;
  return region;
}

}  // namespace tarnwig::cloud
