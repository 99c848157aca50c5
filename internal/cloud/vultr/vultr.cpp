/*
 * Builds the Vultr provider and answers whether vultr-cli is usable and signed in, and which SSH
 * key it uses. Both probes run "account info" through the runner and keep the result in a memo;
 * IsAvailable first requires vultr-cli on PATH, and IsAuthenticated does not. The key accessors
 * read cached values under a shared lock, and friendly turns errors into user text with the
 * console URL and the log directory.
 */
#include <mutex>

#include <fmt/printf.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/vultr/vultr_internal.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud {

using vultr::Log;

VultrProvider::VultrProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner,
                             Console& console, VultrOptions options)
    : db_(std::move(db)),
      runner_(std::move(runner)),
      console_(console),
      options_(std::move(options)) {}

std::shared_ptr<VultrProvider> NewVultrProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<VultrProvider>(std::move(db), std::make_shared<RealVultrCommandRunner>());
}

void VultrProvider::SetClockForTest(Clock clock) {
  // The clock is copied to the first memo and moved into the second, so this order matters.
  available_.SetClockForTest(clock);
  authenticated_.SetClockForTest(std::move(clock));
}

bool VultrProvider::IsInstalled() const { return platform::LookPath("vultr-cli").has_value(); }

bool VultrProvider::probe(ProbeMemo& memo, bool needInstalled, const char* failLog) {
  // A remembered answer returns without running the tool.
  if (auto remembered = memo.Get()) return *remembered;
  bool yes = false;
  // When the tool is required but missing, nothing runs and false is remembered without a log
  // line.
  if (!needInstalled || IsInstalled()) {
    CommandOutput r = runner_->Run({"account", "info"});
    yes = r.ok();
    // failLog is a printf format taking the error text as its one %s.
    if (!yes) Log(fmt::sprintf(failLog, r.error->what()));
    // The real runner gives `account info` the short limit.
    if (!yes && r.error->Is("timeout")) {
      Log(fmt::sprintf("Sign-in check: no answer within %d s, counted as not signed in", ShortCallLimit().count()));
    }
  }
  memo.Set(yes);
  return yes;
}

bool VultrProvider::IsAvailable() {
  return probe(available_, /*needInstalled=*/true, "IsAvailable account info failed: %s");
}

bool VultrProvider::IsAuthenticated() {
  return probe(authenticated_, /*needInstalled=*/false, "IsAuthenticated account info failed: %s");
}

std::string VultrProvider::SSHKeyID() const {
  // The shared lock lets readers proceed together; the string is returned as a copy taken under
  // the lock.
  std::shared_lock lock(cacheMu_);
  return sshKeyID_;
}

std::string VultrProvider::SSHKeyName() const {
  std::shared_lock lock(cacheMu_);
  return sshKeyName_;
}

std::string VultrProvider::friendly(const Error& e) const {
  return FormatVultrUserFriendlyError(e.what(), options_.consoleURL, activitylog::GetLogDir());
}

}  // namespace tarnwig::cloud
