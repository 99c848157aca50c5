/*
 * Turns offers, image names, cloud labels and creation errors into the texts and choices the two
 * rent screens show and send. Size labels made by formatOfferDisplay are read back by
 * skuFromLabel, and buildSizes keeps the offers by SKU so filterImagesForSize can find a label's
 * architecture. Per-cloud answers come from cloud::ProfileFor by id or cloud::ProfileForLabel by
 * shown text. An unknown cloud gets an empty list or string, false, or the wizard's default cloud
 * id, while quickRentImageFits accepts every image for it.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/rent/rent_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "internal/cloud/adapters.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::ui {
namespace {

// Case-sensitive substring test; an empty part always matches.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string ramText(double gb) {
  // Whole numbers print without a decimal, e.g. 16.0 gives "16". The bound keeps the cast within
  // int64. NaN, infinities and fractions such as 0.5 take the one-decimal form.
  if (std::isfinite(gb) && gb == std::floor(gb) && std::fabs(gb) < 9e15) {
    return platform::Sprintf("%d", static_cast<std::int64_t>(gb));
  }
  return platform::Sprintf("%.1f", gb);
}

}  // namespace

bool isBlockingNotice(std::string_view text) {
  return text == kFilteringNotice || text == kNoMachinesNotice || text == kNoImagesNotice ||
         text == kNoCompatibleNotice;
}

bool isNotice(std::string_view text) { return text == kLoadingNotice || isBlockingNotice(text); }

std::string formatOfferDisplay(const models::Offer& offer) {
  // Out-of-range sizes are unknown, shown as if absent.
  const std::int64_t vcpu = models::QuantityOrZero(offer.VCPU);
  const double ramGb = models::QuantityOrZero(offer.RAMGb);
  // An offer with neither size known, e.g. Standard_B1s with 0 vCPU and 0 GB, shows as its bare
  // SKU; with only one known, the other prints as 0.
  if (vcpu == 0 && ramGb == 0) return offer.ProviderSKU;
  auto ram = ramText(ramGb);
  if (offer.GPU > 0) {
    return platform::Sprintf("%s (%d vCPU, %s GB, %d GPU)", offer.ProviderSKU, vcpu, ram, offer.GPU);
  }
  return platform::Sprintf("%s (%d vCPU, %s GB)", offer.ProviderSKU, vcpu, ram);
}

std::string skuFromLabel(std::string_view label) {
  auto pos = label.find(" (");
  // pos > 0 keeps a label starting with " (" whole, so it never maps to an empty SKU.
  if (pos != std::string_view::npos && pos > 0) return std::string(label.substr(0, pos));
  return std::string(label);
}

SizeList buildSizes(const std::vector<models::Offer>& offers) {
  SizeList out;
  for (const auto& o : offers) {
    // emplace fails on a repeated SKU, so only the first offer of each SKU gets a label and stays
    // in bySKU; later ones with other specs are dropped.
    if (!out.bySKU.emplace(o.ProviderSKU, o).second) continue;
    out.labels.push_back(formatOfferDisplay(o));
  }
  std::sort(out.labels.begin(), out.labels.end());
  return out;
}

std::vector<std::string> filterImagesForSize(std::string_view sizeLabel,
                                             const std::map<std::string, models::Offer>& bySKU,
                                             const std::vector<std::string>& images) {
  auto it = bySKU.find(skuFromLabel(sizeLabel));
  // A label whose SKU is not in bySKU, such as a notice, counts as non-ARM.
  bool arm = it != bySKU.end() && it->second.Arch == models::kArchARM;
  std::vector<std::string> out;
  for (const auto& img : images) {
    // The test is on the lower-cased name, so "Debian 12 (ARM)" and "alma-arm64" both count as
    // ARM.
    if (contains(platform::Lower(img), "arm") == arm) out.push_back(img);
  }
  if (out.empty()) out = images;
  std::sort(out.begin(), out.end());
  return out;
}

bool quickRentOfferIsARM(const models::Offer& offer) {
  const auto* profile = cloud::ProfileFor(offer.Cloud);
  return profile && profile->isARMSize && profile->isARMSize(offer.ProviderSKU);
}

bool quickRentImageIsARM(std::string_view cloud, std::string_view image) {
  const auto* profile = cloud::ProfileFor(cloud);
  return profile && profile->isARMImage && profile->isARMImage(image);
}

bool quickRentImageFits(const models::Offer& offer, std::string_view image) {
  const auto* profile = cloud::ProfileFor(offer.Cloud);
  if (!profile || !profile->isARMImage) return true;
  return quickRentImageIsARM(offer.Cloud, image) == quickRentOfferIsARM(offer);
}

const std::vector<std::string>& quickRentImages(std::string_view cloud) {
  static const std::vector<std::string> none;
  const auto* profile = cloud::ProfileFor(cloud);
  return profile ? profile->quickRentImages : none;
}

std::string rentGroup(std::string_view cloud, const std::string& name) {
  const auto* profile = cloud::ProfileFor(cloud);
  // groupPerBox alone decides; the tests show azure as the only listed cloud that has it.
  return profile && profile->groupPerBox ? "rg-" + name : "";
}

const std::vector<std::string>& cloudTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const auto* p : cloud::Profiles()) out.push_back(p->label);
    return out;
  }();
  return texts;
}

namespace {
const cloud::CloudProfile& wizardDefaultProfile() {
  // Chosen once: the first profile marked wizardDefault, else the first profile, so
  // cloud::Profiles() must be non-empty.
  static const cloud::CloudProfile* chosen = [] {
    for (const auto* p : cloud::Profiles())
      if (p->wizardDefault) return p;
    return cloud::Profiles().front();
  }();
  return *chosen;
}
}  // namespace

std::string cloudIDForText(std::string_view cloudText) {
  const auto* profile = cloud::ProfileForLabel(cloudText);
  return profile ? profile->id : wizardDefaultProfile().id;
}

std::string wizardDefaultCloudText() { return wizardDefaultProfile().label; }

bool sizesByImage(std::string_view cloudText) {
  const auto* profile = cloud::ProfileForLabel(cloudText);
  return profile && profile->sizesByImage;
}

bool isKnownCloudText(std::string_view cloudText) { return cloud::ProfileForLabel(cloudText) != nullptr; }

const std::vector<std::string>& fixedRegionLabels(std::string_view cloudText) {
  static const std::vector<std::string> none;
  const auto* profile = cloud::ProfileForLabel(cloudText);
  return profile ? profile->fixedRegionLabels : none;
}

std::string regionIDFromFixedLabel(std::string_view label) {
  auto open = label.find('(');
  if (open == std::string_view::npos || open == 0) return std::string(label);
  auto id = label.substr(open + 1);
  // Only the first "(" splits and only one final ")" is dropped, so "x (a(b)" gives "a(b".
  if (id.ends_with(')')) id.remove_suffix(1);
  return std::string(id);
}

CloudDefaults wizardDefaults(std::string_view cloudText) {
  const auto* profile = cloud::ProfileForLabel(cloudText);
  if (!profile) return {};
  return {profile->defaultRegion, profile->defaultSize, profile->defaultImage};
}

std::string placeholderID(const std::string& name) { return "provisioning-" + name; }

models::Box placeholderBox(const std::string& name, const std::string& cloud, const models::Region& region) {
  models::Box b;
  b.ID = placeholderID(name);
  b.Name = name;
  // The placeholder always carries "rg-" + name, even on clouds where rentGroup returns empty,
  // e.g. hetzner.
  b.ResourceGroup = "rg-" + name;
  b.Cloud = cloud;
  b.Region = region;
  b.State = models::kStateCreating;
  b.PowerState = models::kPowerOff;
  return b;
}

std::string quotaFamily(const std::string& e) {
  if (contains(e, "standardLASv3Family")) return "Standard_L series";
  if (contains(e, "standardDSv3Family")) return "Standard_D series";
  if (contains(e, "standardBsv2Family")) return "Standard_B v2 series";
  auto a = e.find("approved ");
  if (a == std::string::npos) return "this VM family";
  // 9 is the length of "approved ", so the family starts right after it; in "approved Standard
  // NCASv3_T4 Family Cores quota of 0" it is "Standard NCASv3_T4 Family".
  auto from = a + 9;
  auto b = e.find(" Cores quota", from);
  if (b == std::string::npos) return "this VM family";
  return e.substr(from, b - from);
}

namespace {

// The first words of the dialog for a failed creation, by what the error says.
std::string createErrorHead(const std::string& e) {
  if (contains(e, "The content for this response was already consumed")) {
    return "Azure CLI bug (Python 3.13).\n\nRetry or: brew upgrade azure-cli";
  }
  if (contains(e, "does not support Hypervisor Generation")) {
    return "VM size incompatible with image.\n\n(This should have been caught - please report bug)";
  }
  // Order matters. "QuotaExceeded" is tested before the case-sensitive "quota", so errors that
  // name a family get it. All quota and size checks come before the exit-status one, so "exit
  // status 1: QuotaExceeded ..." still reads as a quota error.
  if (contains(e, "QuotaExceeded")) {
    return platform::Sprintf("Quota exceeded for %s.\n\nTry smaller VM or request increase.", quotaFamily(e));
  }
  if (contains(e, "quota")) return "Quota exceeded.\n\nTry different size/region or request increase.";
  if (contains(e, "SkuNotAvailable") || contains(e, "not available")) {
    return "VM size unavailable in this region.\n\nTry different size/region.";
  }
  // An exit status with a "Code:" is left to the plain "Creation failed.".
  if (contains(e, "exit status 1") && !contains(e, "Code:")) return "Creation failed (exit status 1).";
  return "Creation failed.";
}

}  // namespace

std::string explainCreateError(const std::string& e, const std::string& logDir, const std::string& reason) {
  std::string text = createErrorHead(e);
  // The reason sits between the head and the log pointer, each part set off by a blank line.
  if (!reason.empty()) text += "\n\n" + reason;
  return text + platform::Sprintf("\n\nSee %s for details.", logDir);
}

}  // namespace tarnwig::ui
