/*
 * Runs gcloud for the GCP adapter, logging each command and any error, and builds the provider
 * with its database, runner and console. IsInstalled checks for gcloud on the PATH, and the
 * provider keeps the SSH key it is given. Sign-in answers false, and the remaining operations each
 * fail with NotSupportedYet, naming "gcp" and the operation, so no box, region, image or offer
 * comes from here.
 */
#include "internal/cloud/gcp/gcp.hpp"

#include <utility>

#include <fmt/printf.h>

#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

// Logs "CMD: gcloud" with the joined arguments, runs the tool reading stdout without folding the
// output into the error, and logs "ERR:" with the error text before handing the answer back.
CommandOutput RealGcloudRunner::Run(const std::vector<std::string>& args) {
  ProviderLog("GCP", "CMD: gcloud " + platform::JoinArgs(args));
  ToolRun run = RunTool({.tool = "gcloud", .output = ToolOutput::Stdout, .outputInError = false}, args);
  if (!run.answer.ok()) ProviderLog("GCP", fmt::sprintf("ERR: %s", run.answer.error->what()));
  return std::move(run.answer);
}

GCPProvider::GCPProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console) {}

// A provider with the real gcloud runner and the default console.
std::shared_ptr<GCPProvider> NewGCPProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<GCPProvider>(std::move(db), std::make_shared<RealGcloudRunner>());
}

// Installed means gcloud is found on the PATH; nothing is run.
bool GCPProvider::IsInstalled() const { return platform::LookPath("gcloud").has_value(); }

// Until this provider's operations are built it reports itself as not signed in, so every
// screen treats it as unusable; IsInstalled above is real.
bool GCPProvider::IsAuthenticated() { return false; }
// Each operation from here fails with NotSupportedYet naming "gcp" and what was asked.
Status GCPProvider::Authenticate() { return NotSupportedYet("gcp", "sign-in"); }
Result<std::string> GCPProvider::GetCurrentProject() { return NotSupportedYet("gcp", "project query"); }
Status GCPProvider::EnsureProjectConfigured() { return NotSupportedYet("gcp", "project set-up"); }
Status GCPProvider::EnsureComputeEnabled() { return NotSupportedYet("gcp", "compute set-up"); }
void GCPProvider::SetSSHKey(const std::string& publicKey) { sshPublicKey_ = publicKey; }
Result<std::vector<models::Box>> GCPProvider::ListBoxes(const std::string&) { return NotSupportedYet("gcp", "box listing"); }
Status GCPProvider::CreateBox(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::vector<int>&) {
  return NotSupportedYet("gcp", "box creation");
}
Status GCPProvider::DeleteBox(const std::string&, const std::string&) { return NotSupportedYet("gcp", "delete"); }
Status GCPProvider::PowerOn(const std::string&, const std::string&) { return NotSupportedYet("gcp", "power on"); }
Status GCPProvider::PowerOff(const std::string&, const std::string&) { return NotSupportedYet("gcp", "power off"); }
Result<std::vector<models::Region>> GCPProvider::GetRegions() { return NotSupportedYet("gcp", "region listing"); }
Result<std::vector<std::string>> GCPProvider::GetImages() { return NotSupportedYet("gcp", "image listing"); }
Status GCPProvider::ValidateImage(const std::string&, const std::string&) { return NotSupportedYet("gcp", "image check"); }
Result<std::vector<models::Offer>> GCPProvider::ListOffers(const std::string&) { return NotSupportedYet("gcp", "offers"); }
Result<std::vector<models::Offer>> GCPProvider::ListOffersFresh(const std::string&) { return NotSupportedYet("gcp", "offers"); }

}  // namespace tarnwig::cloud
