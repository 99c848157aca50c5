/*
 * Runs the aws tool for the AWS provider and builds the provider around a command runner.
 * RealAWSRunner::Run logs each command line, runs it through RunTool and, only on failure, logs
 * the error with a shortened output before returning the answer unchanged. The provider performs
 * only two real actions here: the install check and storing the SSH key. Every other operation
 * returns NotSupportedYet with "aws" and an operation label. NewAWSProvider pairs a provider with
 * the real runner.
 */
#include "internal/cloud/aws/aws.hpp"

#include <utility>

#include <fmt/printf.h>

#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

CommandOutput RealAWSRunner::Run(const std::vector<std::string>& args) {
  ProviderLog("AWS", "CMD: aws " + platform::JoinArgs(args));
  // The spec is built once and shared by every call. The empty AWS_PAGER and
  // AWS_CLI_AUTO_PROMPT=off stop the tool from paging its output or prompting.
  static const ToolSpec spec{.tool = "aws",
                             .output = ToolOutput::Combined,
                             .outputInError = false,
                             .env = {{"AWS_PAGER", ""}, {"AWS_CLI_AUTO_PROMPT", "off"}}};
  ToolRun run = RunTool(spec, args);
  // Output is logged only on failure, shortened by CutForLog so that a long answer does not flood
  // the log.
  if (!run.answer.ok()) ProviderLog("AWS", fmt::sprintf("ERR: %s\nOutput: %s", run.answer.error->what(), CutForLog(run.answer.output)));
  // The answer is moved out because run is discarded on return.
  return std::move(run.answer);
}

AWSProvider::AWSProvider(std::shared_ptr<db::DB> db, std::shared_ptr<AWSCommandRunner> runner, Console& console)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console) {}

// The provider and the runner are both shared pointers, so callers can keep the provider beyond
// this call.
std::shared_ptr<AWSProvider> NewAWSProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<AWSProvider>(std::move(db), std::make_shared<RealAWSRunner>());
}

// This only searches the path for an executable named aws and never runs it.
bool AWSProvider::IsInstalled() const { return platform::LookPath("aws").has_value(); }

// Until this provider's operations are built it reports itself as not signed in, so every
// screen treats it as unusable; IsInstalled above is real.
bool AWSProvider::IsAvailable() { return IsInstalled() && IsAuthenticated(); }
bool AWSProvider::IsAuthenticated() { return false; }
Status AWSProvider::Authenticate() { return NotSupportedYet("aws", "sign-in"); }
Result<std::string> AWSProvider::GetCurrentRegion() { return NotSupportedYet("aws", "region query"); }
// The key is stored as given, with no check of its form.
void AWSProvider::SetSSHKey(const std::string& publicKey) { sshPublicKey_ = publicKey; }
// The parameters are unnamed because these operations ignore their arguments.
Result<std::vector<models::Box>> AWSProvider::ListBoxes(const std::string&) { return NotSupportedYet("aws", "box listing"); }
Status AWSProvider::CreateBox(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::vector<int>&) {
  return NotSupportedYet("aws", "box creation");
}
Status AWSProvider::DeleteBoxByID(const std::string&, const std::string&) { return NotSupportedYet("aws", "delete"); }
Status AWSProvider::PowerOnByID(const std::string&, const std::string&) { return NotSupportedYet("aws", "power on"); }
Status AWSProvider::PowerOffByID(const std::string&, const std::string&) { return NotSupportedYet("aws", "power off"); }
Result<std::vector<models::Region>> AWSProvider::GetRegions() { return NotSupportedYet("aws", "region listing"); }
Result<std::vector<std::string>> AWSProvider::GetImages(const std::string&) { return NotSupportedYet("aws", "image listing"); }
Status AWSProvider::ValidateImage(const std::string&, const std::string&) { return NotSupportedYet("aws", "image check"); }
Result<std::vector<models::Offer>> AWSProvider::ListOffers(const std::string&) { return NotSupportedYet("aws", "offers"); }
Result<std::vector<models::Offer>> AWSProvider::ListOffersFresh(const std::string&) { return NotSupportedYet("aws", "offers"); }

}  // namespace tarnwig::cloud
