/*
 * Defines an Azure provider that runs the az command-line tool through a CommandRunner.
 * RealCommandRunner hands its arguments to RunTool with the tool name az and stdout as the output.
 * NewAzureProvider pairs a database handle with that runner. IsInstalled looks for az on the
 * search path, and SetSSHKey stores a public key. Each remaining operation except IsAuthenticated
 * returns NotSupportedYet, labelled with "azure" and the operation.
 */
#include "internal/cloud/azure/azure.hpp"

#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud {

// Only the answer field of RunTool's result is returned. The options pick stdout as the captured
// output and set outputInError for the failure case.
CommandOutput RealCommandRunner::Run(const std::vector<std::string>& args) {
  return RunTool({.tool = "az", .output = ToolOutput::Stdout, .outputInError = true}, args).answer;
}

// The db and runner pointers are moved in, but console_ is kept as a reference, so the Console
// must outlive the provider.
AzureProvider::AzureProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console) {}

std::shared_ptr<AzureProvider> NewAzureProvider(std::shared_ptr<db::DB> db) {
  // Builds the provider with a RealCommandRunner, so commands go to the real az binary. Another
  // CommandRunner can be given to the constructor directly.
  return std::make_shared<AzureProvider>(std::move(db), std::make_shared<RealCommandRunner>());
}

// This is true whenever az is found on the path, even though IsAuthenticated below still returns
// false.
bool AzureProvider::IsInstalled() const { return platform::LookPath("az").has_value(); }

// Until this provider's operations are built it reports itself as not signed in, so every
// screen treats it as unusable; IsInstalled above is real.
bool AzureProvider::IsAuthenticated() { return false; }
Status AzureProvider::Authenticate() { return NotSupportedYet("azure", "sign-in"); }
Result<AzureSubscription> AzureProvider::GetCurrentSubscription() { return NotSupportedYet("azure", "subscription query"); }
Status AzureProvider::SetSubscription(const std::string&) { return NotSupportedYet("azure", "subscription choice"); }
// Each call overwrites the stored key, so the last one wins. Nothing is sent to az here.
void AzureProvider::SetSSHKey(const std::string& publicKey) { sshPublicKey_ = publicKey; }
Result<std::vector<models::Box>> AzureProvider::ListBoxes(const std::string&) { return NotSupportedYet("azure", "box listing"); }
Status AzureProvider::CreateBox(const std::string&, const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::vector<int>&) {
  return NotSupportedYet("azure", "box creation");
}
Status AzureProvider::DeleteBox(const std::string&, const std::string&) { return NotSupportedYet("azure", "delete"); }
Status AzureProvider::PowerOn(const std::string&, const std::string&) { return NotSupportedYet("azure", "power on"); }
Status AzureProvider::PowerOff(const std::string&, const std::string&) { return NotSupportedYet("azure", "power off"); }
Status AzureProvider::ResizeBox(const std::string&, const std::string&, const std::string&) { return NotSupportedYet("azure", "resize"); }
Result<std::vector<models::Region>> AzureProvider::GetRegions() { return NotSupportedYet("azure", "region listing"); }
Result<std::vector<std::string>> AzureProvider::GetImages(const std::string&) { return NotSupportedYet("azure", "image listing"); }
Status AzureProvider::ValidateImage(const std::string&, const std::string&) { return NotSupportedYet("azure", "image check"); }
Result<std::vector<std::string>> AzureProvider::GetVMSizes(const std::string&) { return NotSupportedYet("azure", "size listing"); }
Result<std::string> AzureProvider::GetImageHyperVGeneration(const std::string&, const std::string&) {
  return NotSupportedYet("azure", "image generation query");
}
Result<std::vector<models::Offer>> AzureProvider::ListOffers(const std::string&) { return NotSupportedYet("azure", "offers"); }
// This returns the same "offers" label as ListOffers, so the two failures carry identical text.
Result<std::vector<models::Offer>> AzureProvider::ListOffersFresh(const std::string&) { return NotSupportedYet("azure", "offers"); }
Result<std::vector<models::Offer>> AzureProvider::ListOffersForImage(const std::string&, const std::string&) {
  return NotSupportedYet("azure", "offers");
}

}  // namespace tarnwig::cloud
