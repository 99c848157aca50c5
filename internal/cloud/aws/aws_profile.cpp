#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/db/db.hpp"
#include "internal/cloud/adapter_binding.hpp"
#include "internal/cloud/installer.hpp"

namespace tarnwig::cloud {

const CloudProfile& AWSProfile() {
  static const CloudProfile profile{
      .id = models::kCloudAWS,
      .label = "AWS",
      .quickRentImages = {"Ubuntu 24.04 LTS", "Ubuntu 22.04 LTS", "Amazon Linux 2023", "Debian 12"},
      .fixedRegionLabels = {"N. Virginia, USA (us-east-1)", "Oregon, USA (us-west-2)", "Dublin, Ireland (eu-west-1)",
                            "Singapore (ap-southeast-1)"},
      .defaultRegion = "us-east-1",
      .defaultSize = "t3.micro",
      .defaultImage = "Ubuntu 24.04 LTS",
      .deleteEffect = [](const models::Box&) { return std::string("This will terminate the EC2 instance."); },
      .isARMSize = aws::IsARMType,
      // The image catalogue names its ARM entries "... (ARM)".
      .isARMImage = [](std::string_view image) { return image.find("(ARM)") != std::string_view::npos; },
      .defaultLoginUser = "ec2-user",
      .loginUserForOS = [](std::string_view os,
                           db::DB* db) { return db ? db::DetectSSHUserFromImageName(std::string(os)) : std::string(); },
      .images = {.loginUser =
                     [](std::string_view image) { return db::DetectSSHUserFromImageName(std::string(image)); }},
      .console = {.name = "Amazon Cloud",
                  .tool = "aws",
                  .doneText = "Amazon check complete",
                  .shortenDetail = false,
                  .infoLine = "AWS CLI not installed",
                  .promptName = "AWS",
                  .progressLine = "\n  Installing AWS CLI...",
                  .successLine = "AWS CLI installed",
                  .install = EnsureAWSCLI,
                  .skipInstallKey = "skip_aws_install"},
  };
  return profile;
}

// AWS's box calls go by instance ID.
template <>
struct BoxCalls<AWSProvider> {
  static constexpr auto remove = &AWSProvider::DeleteBoxByID;
  static constexpr auto powerOn = &AWSProvider::PowerOnByID;
  static constexpr auto powerOff = &AWSProvider::PowerOffByID;
};

namespace {

using models::Box;

class AWSBinding : public AdapterBinding<AWSProvider> {
 public:
  explicit AWSBinding(std::shared_ptr<AWSProvider> p) : AdapterBinding(std::move(p), models::kCloudAWS, "AWS") {}
  bool SignedIn() override { return p_->IsAuthenticated(); }
  Result<std::string> AccountDetail() override { return p_->GetCurrentRegion(); }
  void UseSSHKey(const std::string& key) override { p_->SetSSHKey(key); }
  // Installed and signed in; the sign-in probe runs only when the tool is found.
  bool Usable() override { return p_->IsAvailable(); }
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(""); }
  bool OffersUsable() override { return p_->IsAvailable(); }
  // The instance ID and the zone (kept in ResourceGroup); a created box no listing has shown
  // yet has only the region it was created in, which names the region as well.
  BoxCallArgs CallArgs(const Box& b) const override {
    return {b.ID, b.ResourceGroup.empty() ? b.Region.ID : b.ResourceGroup};
  }
};

}  // namespace

std::shared_ptr<Binding> NewAWSBinding(std::shared_ptr<AWSProvider> adapter) {
  if (!adapter) return nullptr;
  return std::make_shared<AWSBinding>(std::move(adapter));
}

}  // namespace tarnwig::cloud
