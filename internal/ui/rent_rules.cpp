/*
 * Pure helpers behind the rent screens, holding no state between calls. They tell notice texts
 * apart from real list entries, turn offers into sorted size labels and back into SKUs, and match
 * sizes and images by CPU architecture. They also hold the fixed per-cloud image, region and
 * default tables, build the placeholder box listed while a create runs, and turn a create
 * failure's text into a short message that points at the log directory. The quick-rent form and
 * the wizard use the same rules so that they agree.
 */
#include "internal/ui/rent_rules.hpp"

#include "internal/cloud/aws/aws_parse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/printf.h>

#include "internal/cloud/azure/azure.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::ui {
namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool startsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

// Prints a whole number of gigabytes without decimals (16.0 gives "16") and anything else with one
// decimal (7.5 gives "7.5"). The finite and below-9e15 test keeps the cast to int64 in range; NaN
// and huge values take the "%.1f" path.
std::string ramText(double gb) {
  if (std::isfinite(gb) && gb == std::floor(gb) && std::fabs(gb) < 9e15) {
    return fmt::sprintf("%d", static_cast<std::int64_t>(gb));
  }
  return fmt::sprintf("%.1f", gb);
}

}  // namespace

// True for the four notice texts other than the loading notice. isNotice adds that one.
bool isBlockingNotice(std::string_view text) {
  return text == kFilteringNotice || text == kNoMachinesNotice || text == kNoImagesNotice ||
         text == kNoCompatibleNotice;
}

bool isNotice(std::string_view text) { return text == kLoadingNotice || isBlockingNotice(text); }

// For example, SKU "m5.large" with 2 vCPU and 8 GB gives "m5.large (2 vCPU, 8 GB)", and a GPU
// count of 1 adds ", 1 GPU". When both sizes are zero, only the SKU is shown; if just one is zero,
// it still prints as 0.
std::string formatOfferDisplay(const models::Offer& offer) {
  // Out-of-range sizes are unknown, shown as if absent.
  const std::int64_t vcpu = models::QuantityOrZero(offer.VCPU);
  const double ramGb = models::QuantityOrZero(offer.RAMGb);
  if (vcpu == 0 && ramGb == 0) return offer.ProviderSKU;
  auto ram = ramText(ramGb);
  if (offer.GPU > 0) {
    return fmt::sprintf("%s (%d vCPU, %s GB, %d GPU)", offer.ProviderSKU, vcpu, ram, offer.GPU);
  }
  return fmt::sprintf("%s (%d vCPU, %s GB)", offer.ProviderSKU, vcpu, ram);
}

// Reverses formatOfferDisplay by cutting at the first " (", so "m5.large (2 vCPU, 8 GB)" gives
// "m5.large". A label with no " (", or one that starts with it, is returned whole.
std::string skuFromLabel(std::string_view label) {
  auto pos = label.find(" (");
  if (pos != std::string_view::npos && pos > 0) return std::string(label.substr(0, pos));
  return std::string(label);
}

// The first offer of each SKU wins. A later duplicate is kept out of both the map and the labels,
// so every label maps to exactly one offer. Labels sort as plain text.
SizeList buildSizes(const std::vector<models::Offer>& offers) {
  SizeList out;
  for (const auto& o : offers) {
    if (!out.bySKU.emplace(o.ProviderSKU, o).second) continue;
    out.labels.push_back(formatOfferDisplay(o));
  }
  std::sort(out.labels.begin(), out.labels.end());
  return out;
}

// An ARM size keeps only the images whose lower-cased name contains "arm", and any other size
// keeps the rest. A label whose SKU is not in bySKU counts as non-ARM. If the filter leaves
// nothing, all images are offered instead, so a non-empty input never yields an empty list.
std::vector<std::string> filterImagesForSize(std::string_view sizeLabel, const std::map<std::string, models::Offer>& bySKU,
                                             const std::vector<std::string>& images) {
  auto it = bySKU.find(skuFromLabel(sizeLabel));
  bool arm = it != bySKU.end() && it->second.Arch == models::kArchARM;
  std::vector<std::string> out;
  for (const auto& img : images) {
    if (contains(platform::Lower(img), "arm") == arm) out.push_back(img);
  }
  if (out.empty()) out = images;
  std::sort(out.begin(), out.end());
  return out;
}

bool quickRentOfferIsARM(const models::Offer& offer) {
  const auto& sku = offer.ProviderSKU;
  // The adapter's own rule, so quick rent and the creation agree on every family.
  if (offer.Cloud == models::kCloudAWS) return cloud::aws::IsARMType(sku);
  // GCP and Hetzner go by SKU prefix. Vultr and any other cloud count as never ARM.
  if (offer.Cloud == models::kCloudGCP) return startsWithAny(sku, {"t2a", "c4a", "n4a"});
  if (offer.Cloud == models::kCloudAzure) return cloud::isAzureARMSize(sku);
  if (offer.Cloud == models::kCloudHetzner) return sku.starts_with("cax");
  return false;
}

// Image rules per cloud: AWS needs "(ARM)" with that exact case, GCP and Azure also accept
// "arm64", and Hetzner matches "arm" in any case. Vultr always answers false.
bool quickRentImageIsARM(std::string_view cloud, std::string_view image) {
  if (cloud == models::kCloudAWS) return contains(image, "(ARM)");
  if (cloud == models::kCloudGCP || cloud == models::kCloudAzure) {
    return contains(image, "(ARM)") || contains(image, "arm64");
  }
  if (cloud == models::kCloudHetzner) return contains(platform::Lower(image), "arm");
  return false;
}

// Keyed by cloud id ("aws"), not by display text. An unknown id gets a static empty list, so the
// returned reference stays valid for the whole program.
const std::vector<std::string>& quickRentImages(std::string_view cloud) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> lists = {
      {"aws", {"Ubuntu 24.04 LTS", "Ubuntu 22.04 LTS", "Amazon Linux 2023", "Debian 12"}},
      {"gcp", {"ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "debian-12", "rocky-linux-9"}},
      {"azure", {"Ubuntu2404", "Ubuntu2204", "Debian11", "Win2022Datacenter"}},
      {"vultr", {"Ubuntu 24.04 LTS x64", "Ubuntu 22.04 LTS x64", "Debian 12 x64", "Rocky Linux 9 x64"}},
      {"hetzner", {"ubuntu-24.04", "ubuntu-22.04", "debian-12", "rocky-9"}},
  };
  static const std::vector<std::string> none;
  auto it = lists.find(cloud);
  return it == lists.end() ? none : it->second;
}

// Any text other than the four checked ones maps to Azure, unknown text included. Callers that
// need to reject such text should call isKnownCloudText first.
std::string cloudIDForText(std::string_view cloudText) {
  if (cloudText == "AWS") return models::kCloudAWS;
  if (cloudText == "GCP") return models::kCloudGCP;
  if (cloudText == "Vultr") return models::kCloudVultr;
  if (cloudText == "Hetzner") return models::kCloudHetzner;
  return models::kCloudAzure;
}

bool isKnownCloudText(std::string_view cloudText) {
  return std::any_of(std::begin(kCloudTexts), std::end(kCloudTexts), [&](const char* t) { return cloudText == t; });
}

// Keyed by display text ("AWS"), unlike quickRentImages. Each label ends with the region id in
// parentheses for regionIDFromFixedLabel to pull out.
const std::vector<std::string>& fixedRegionLabels(std::string_view cloudText) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> lists = {
      {"AWS",
       {"N. Virginia, USA (us-east-1)", "Oregon, USA (us-west-2)", "Dublin, Ireland (eu-west-1)",
        "Singapore (ap-southeast-1)"}},
      {"GCP",
       {"Iowa, USA (us-central1)", "S. Carolina, USA (us-east1)", "Belgium (europe-west1)", "Taiwan (asia-east1)"}},
      {"Azure",
       {"Virginia, USA (eastus)", "California, USA (westus)", "Iowa, USA (centralus)", "Dublin, Ireland (northeurope)",
        "Amsterdam, Netherlands (westeurope)"}},
      {"Vultr",
       {"New Jersey, USA (ewr)", "Los Angeles, USA (lax)", "Amsterdam, Netherlands (ams)", "Singapore (sgp)"}},
      {"Hetzner",
       {"Falkenstein, Germany (fsn1)", "Nuremberg, Germany (nbg1)", "Helsinki, Finland (hel1)", "Ashburn, USA (ash)"}},
  };
  static const std::vector<std::string> none;
  auto it = lists.find(cloudText);
  return it == lists.end() ? none : it->second;
}

// "Virginia, USA (eastus)" gives "eastus". A label with no '(' or starting with it comes back
// whole, and a missing ')' keeps everything after '('.
std::string regionIDFromFixedLabel(std::string_view label) {
  auto open = label.find('(');
  if (open == std::string_view::npos || open == 0) return std::string(label);
  auto id = label.substr(open + 1);
  if (id.ends_with(')')) id.remove_suffix(1);
  return std::string(id);
}

// Unknown cloud text gets a value-initialised CloudDefaults.
CloudDefaults wizardDefaults(std::string_view cloudText) {
  if (cloudText == "AWS") return {"us-east-1", "t3.micro", "Ubuntu 24.04 LTS"};
  if (cloudText == "GCP") return {"us-central1", "e2-micro", "ubuntu-2404-lts-amd64"};
  if (cloudText == "Azure") return {"eastus", "Standard_B1s", "Ubuntu2404"};
  if (cloudText == "Vultr") return {"ewr", "vc2-1c-1gb", "Ubuntu 24.04 LTS x64"};
  if (cloudText == "Hetzner") return {"fsn1", "cx22", "ubuntu-24.04"};
  return {};
}

std::string placeholderID(const std::string& name) { return "provisioning-" + name; }

// For name "web" this gives ID "provisioning-web" and group "rg-web", in the creating state and
// powered off. The ID comes from placeholderID, so callers can rebuild it from the name alone.
models::Box placeholderBox(const std::string& name, const std::string& cloud, const models::Region& region) {
  models::Box b;
  b.ID = placeholderID(name);
  b.Name = name;
  b.ResourceGroup = "rg-" + name;
  b.Cloud = cloud;
  b.Region = region;
  b.State = models::kStateCreating;
  b.PowerState = models::kPowerOff;
  return b;
}

// Three family names known in advance map to readable series names. Otherwise the family is the
// text between "approved " (9 characters, hence from = a + 9) and " Cores quota". For example,
// "...approved Standard NCASv3 Family Cores quota..." gives "Standard NCASv3 Family". If either
// marker is missing, the answer is "this VM family".
std::string quotaFamily(const std::string& e) {
  if (contains(e, "standardLASv3Family")) return "Standard_L series";
  if (contains(e, "standardDSv3Family")) return "Standard_D series";
  if (contains(e, "standardBsv2Family")) return "Standard_B v2 series";
  auto a = e.find("approved ");
  if (a == std::string::npos) return "this VM family";
  auto from = a + 9;
  auto b = e.find(" Cores quota", from);
  if (b == std::string::npos) return "this VM family";
  return e.substr(from, b - from);
}

// The checks run in order and the first match wins. "QuotaExceeded" is tested before the
// lower-case "quota", so a text containing both gets the family-specific message. "exit status 1"
// is used only when the text has no "Code:". Every message ends by pointing at logDir.
std::string explainCreateError(const std::string& e, const std::string& logDir) {
  if (contains(e, "The content for this response was already consumed")) {
    return fmt::sprintf("Azure CLI bug (Python 3.13).\n\nRetry or: brew upgrade azure-cli\n\nSee %s for details.", logDir);
  }
  if (contains(e, "does not support Hypervisor Generation")) {
    return fmt::sprintf(
        "VM size incompatible with image.\n\n(This should have been caught - please report bug)\n\nSee %s for details.",
        logDir);
  }
  if (contains(e, "QuotaExceeded")) {
    return fmt::sprintf("Quota exceeded for %s.\n\nTry smaller VM or request increase.\n\nSee %s for details.",
                        quotaFamily(e), logDir);
  }
  if (contains(e, "quota")) {
    return fmt::sprintf("Quota exceeded.\n\nTry different size/region or request increase.\n\nSee %s for details.",
                        logDir);
  }
  if (contains(e, "SkuNotAvailable") || contains(e, "not available")) {
    return fmt::sprintf("VM size unavailable in this region.\n\nTry different size/region.\n\nSee %s for details.",
                        logDir);
  }
  if (contains(e, "exit status 1") && !contains(e, "Code:")) {
    return fmt::sprintf("Creation failed (exit status 1).\n\nSee %s for details.", logDir);
  }
  return fmt::sprintf("Creation failed.\n\nSee %s for details.", logDir);
}

}  // namespace tarnwig::ui
