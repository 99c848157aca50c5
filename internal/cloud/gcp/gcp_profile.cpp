/*
 * Describes GCP to the shared cloud layer in two pieces: one lazily built CloudProfile holding the
 * defaults, quick-rent images, region labels, architecture checks, login-user rules and console
 * installer texts, and a binding that puts a GCPProvider behind the common Binding interface. The
 * profile's loginUserForOS hands the database the profile's own image rules, so GCPProfile refers
 * back to itself. The binding forwards its calls to the provider, and its own work is choosing the
 * zone that power and delete commands need.
 */
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/gcp/gcp_parse.hpp"
#include "internal/db/db.hpp"
#include "internal/cloud/adapter_binding.hpp"
#include "internal/cloud/installer.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

namespace {

// The login user an image's name implies; "ubuntu" when it names none of these.
std::string loginUserForImage(std::string_view image) {
  // The name is lowered first, so "Debian-12" matches too. Keywords are tried in table order and
  // the first found anywhere in the name wins: "windows-2022" gives "admin", "rocky-linux-9" gives
  // "rocky".
  const std::string name = platform::Lower(image);
  static constexpr std::pair<std::string_view, const char*> kUsers[] = {
      {"ubuntu", "ubuntu"}, {"debian", "debian"}, {"centos", "centos"},
      {"rhel", "rhel"},     {"rocky", "rocky"},   {"windows", "admin"},
  };
  for (const auto& [keyword, user] : kUsers)
    if (name.find(keyword) != std::string::npos) return user;
  return "ubuntu";
}

}  // namespace

const CloudProfile& GCPProfile() {
  // A function-local static: it is built once, on the first call, and every later caller gets the
  // same object.
  static const CloudProfile profile{
      .id = models::kCloudGCP,
      .label = "GCP",
      .quickRentImages = {"ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "debian-12", "rocky-linux-9"},
      .fixedRegionLabels = {"Iowa, USA (us-central1)", "S. Carolina, USA (us-east1)", "Belgium (europe-west1)",
                            "Taiwan (asia-east1)"},
      .defaultRegion = "us-central1",
      .defaultSize = "e2-micro",
      .defaultImage = "ubuntu-2404-lts-amd64",
      .offersWithoutProbe = true,
      .marketOnlyEnv = "TARNWIG_MARKET_ONLY_GCP",
      .deleteEffect =
          [](const models::Box&) { return std::string("This will delete the GCP instance and its boot disk."); },
      .isARMSize = gcp::IsARMMachineType,
      .isARMImage = gcp::IsARMImage,
      .defaultLoginUser = "ubuntu",
      .loginUserForOS =
          [](std::string_view os, db::DB* db) {
            // With no database the answer is the empty string. Calling GCPProfile() inside is fine
            // because the lambda only runs after the static has been built.
            return db ? db->InferSSHUserForCloud(models::kCloudGCP, std::string(os), GCPProfile().images)
                      : std::string();
          },
      .images = {.loginUser = loginUserForImage,
                 .displayName = [](std::string_view image) { return db::formatImageFamily(std::string(image)); }},
      .console = {.name = "Google Cloud",
                  .tool = "gcloud",
                  .doneText = "Google check complete",
                  .shortenDetail = false,
                  .infoLine = "Google Cloud CLI not installed",
                  .promptName = "Google Cloud",
                  .progressLine = "\n  Installing Google Cloud CLI...",
                  .successLine = "Google Cloud CLI installed",
                  .install = EnsureGcloudCLI,
                  .skipInstallKey = "skip_gcloud_install"},
  };
  return profile;
}

namespace {

using models::Box;

class GCPBinding : public AdapterBinding<GCPProvider> {
 public:
  explicit GCPBinding(std::shared_ptr<GCPProvider> p) : AdapterBinding(std::move(p), models::kCloudGCP, "GCP") {}
  // SignedIn and Usable both read the provider's remembered sign-in answer, so asking both in a
  // row runs gcloud at most once.
  bool SignedIn() override { return p_->IsAuthenticated(); }
  Result<std::string> AccountDetail() override { return p_->GetCurrentProject(); }
  // Their results are not looked at: the dashboard shows what is usable.
  void AfterAuthenticate() override {
    (void)p_->EnsureProjectConfigured();
    (void)p_->EnsureComputeEnabled();
  }
  void UseSSHKey(const std::string& key) override { p_->SetSSHKey(key); }
  bool Usable() override { return p_->IsAuthenticated(); }
  // An empty project keeps the adapter's own.
  Result<std::vector<Box>> ListBoxes(const std::string&) override { return p_->ListBoxes(""); }
  bool OffersUsable() override { return true; }
  // The name and the zone (kept in ResourceGroup). A created box no listing has shown yet
  // has only its region, whose zone is the one its create chose. Called on the action's task.
  BoxCallArgs CallArgs(const Box& b) const override {
    // Example: a box with Region.ID "europe-west1" and no ResourceGroup goes out with the zone
    // zoneForRegion gives, europe-west1-b in the tests. If that lookup fails, the empty
    // ResourceGroup goes through and the provider's commands refuse it with "missing zone" before
    // running gcloud.
    if (b.ResourceGroup.empty() && !b.Region.ID.empty())
      if (auto zone = p_->zoneForRegion(b.Region.ID)) return {b.Name, *zone};
    return {b.Name, b.ResourceGroup};
  }
};

}  // namespace

std::shared_ptr<Binding> NewGCPBinding(std::shared_ptr<GCPProvider> adapter) {
  // A null adapter yields a null binding rather than one whose every call would go through a null
  // pointer.
  if (!adapter) return nullptr;
  return std::make_shared<GCPBinding>(std::move(adapter));
}

}  // namespace tarnwig::cloud
