#include "internal/cloud/vultr/vultr.hpp"

#include <utility>

#include <fmt/printf.h>

#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

CommandOutput RealVultrCommandRunner::Run(const std::vector<std::string>& args) {
  ProviderLog("VULTR", "Running: vultr-cli " + platform::JoinArgs(args));
  ToolRun run = RunTool({.tool = "vultr-cli", .output = ToolOutput::Combined, .outputInError = true}, args);
  if (!run.answer.ok()) {
    ProviderLog("VULTR", fmt::sprintf("Error: %s, Output: %s", ErrorWithoutOutput(run.answer.error->what(), run.result.combined()),
                                      CutForLog(run.result.combined())));
  }
  return std::move(run.answer);
}

VultrProvider::VultrProvider(std::shared_ptr<db::DB> db, std::shared_ptr<VultrCommandRunner> runner, Console& console)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console) {}

std::shared_ptr<VultrProvider> NewVultrProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<VultrProvider>(std::move(db), std::make_shared<RealVultrCommandRunner>());
}

bool VultrProvider::IsInstalled() const { return platform::LookPath("vultr-cli").has_value(); }

// Until this provider's operations are built it reports itself as not signed in, so every
// screen treats it as unusable; IsInstalled above is real.
bool VultrProvider::IsAvailable() { return false; }
bool VultrProvider::IsAuthenticated() { return false; }
Status VultrProvider::Authenticate() { return NotSupportedYet("vultr", "sign-in"); }
Status VultrProvider::EnsureSSHKey(const std::string&, const std::string&) { return NotSupportedYet("vultr", "key registration"); }
Result<std::vector<models::Box>> VultrProvider::ListBoxes() { return NotSupportedYet("vultr", "box listing"); }
Status VultrProvider::CreateBox(const std::string&, const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::vector<int>&) {
  return NotSupportedYet("vultr", "box creation");
}
Status VultrProvider::DeleteBox(const std::string&, const std::string&) { return NotSupportedYet("vultr", "delete"); }
Status VultrProvider::PowerOn(const std::string&, const std::string&) { return NotSupportedYet("vultr", "power on"); }
Status VultrProvider::PowerOff(const std::string&, const std::string&) { return NotSupportedYet("vultr", "power off"); }
Result<std::vector<models::Region>> VultrProvider::GetRegions() { return NotSupportedYet("vultr", "region listing"); }
Result<std::vector<std::string>> VultrProvider::GetImages() { return NotSupportedYet("vultr", "image listing"); }
Status VultrProvider::ValidateImage(const std::string&, const std::string&) { return NotSupportedYet("vultr", "image check"); }
Result<std::string> VultrProvider::GetOSID(const std::string&) { return NotSupportedYet("vultr", "OS look-up"); }
Result<std::vector<models::Offer>> VultrProvider::ListOffers(const std::string&) { return NotSupportedYet("vultr", "offers"); }
Result<std::vector<models::Offer>> VultrProvider::ListOffersFresh(const std::string&) { return NotSupportedYet("vultr", "offers"); }

}  // namespace tarnwig::cloud
