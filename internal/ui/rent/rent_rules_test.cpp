/*
 * Checks the rent rules against fixed cases: size labels and reading them back, first offer per
 * SKU, architecture tests for sizes and images, the group rule, the per-cloud defaults and lists,
 * region labels, notices and the dialog for failed creations. Cloud answers come from the real
 * profiles, so a change to any profile's rules, lists or defaults shows up here. The offer helper
 * sets the cloud, SKU, sizes, GPU count and architecture of an offer.
 */
#include "internal/ui/rent/rent_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwig::ui {
namespace {

using ::testing::ElementsAre;

// Defaults of zero vCPU, RAM and GPU give a bare-SKU label, and "x86" makes filterImagesForSize
// treat the offer as non-ARM.
models::Offer offer(std::string cloud, std::string sku, std::int64_t vcpu = 0, double ram = 0, std::int64_t gpu = 0,
                    std::string arch = "x86") {
  models::Offer o;
  o.Cloud = std::move(cloud);
  o.ProviderSKU = std::move(sku);
  o.VCPU = vcpu;
  o.RAMGb = ram;
  o.GPU = gpu;
  o.Arch = std::move(arch);
  return o;
}

TEST(RentRules, SizeLabelsAndReadingThemBack) {
  struct Case {
    models::Offer offer;
    std::string label;
  };
  // 1.25 GB is not whole, so it takes the one-decimal form and is expected as 1.2.
  const Case cases[] = {
      {offer("aws", "t3.nano", 1, 0.5), "t3.nano (1 vCPU, 0.5 GB)"},
      {offer("aws", "m5.xlarge", 4, 16), "m5.xlarge (4 vCPU, 16 GB)"},
      {offer("gcp", "a2-highgpu-2g", 24, 170, 2), "a2-highgpu-2g (24 vCPU, 170 GB, 2 GPU)"},
      {offer("azure", "Standard_B1s"), "Standard_B1s"},
      {offer("aws", "x", 0, 1.25), "x (0 vCPU, 1.2 GB)"},
  };
  for (const auto& c : cases) {
    // Each label must also read back to its SKU, so formatOfferDisplay and skuFromLabel have to
    // change together.
    EXPECT_EQ(formatOfferDisplay(c.offer), c.label);
    EXPECT_EQ(skuFromLabel(c.label), c.offer.ProviderSKU);
  }
  EXPECT_EQ(skuFromLabel("No machines available"), "No machines available");
  // The " (" at index 0 is not a split point, so this text maps to itself.
  EXPECT_EQ(skuFromLabel(" (odd)"), " (odd)");
  EXPECT_EQ(skuFromLabel("Standard_B1s (1 vCPU, 1 GB)"), "Standard_B1s");
}

TEST(RentRules, FirstOfferOfEachSKUSortedLabels) {
  // m5.large appears twice with different specs; only the first, 2 vCPU and 8 GB, gets a label and
  // stays in bySKU.
  auto sizes =
      buildSizes({offer("aws", "m5.large", 2, 8), offer("aws", "c5.large", 2, 4), offer("aws", "m5.large", 64, 256)});
  EXPECT_THAT(sizes.labels, ElementsAre("c5.large (2 vCPU, 4 GB)", "m5.large (2 vCPU, 8 GB)"));
  EXPECT_EQ(sizes.bySKU.at("m5.large").VCPU, 2);
}

TEST(RentRules, WizardImagesFollowTheSizeArchitecture) {
  std::map<std::string, models::Offer> bySKU = {{"cax11", offer("hetzner", "cax11", 2, 4, 0, "arm")},
                                                {"cx22", offer("hetzner", "cx22", 2, 4)}};
  // Lower-cased, "Debian 12 (ARM)" and "alma-arm64" contain "arm"; the other two do not.
  std::vector<std::string> images = {"ubuntu-24.04", "Debian 12 (ARM)", "alma-arm64", "debian-12"};
  // cx22 is x86, so only the two non-ARM names remain, sorted.
  EXPECT_THAT(filterImagesForSize("cx22 (2 vCPU, 4 GB)", bySKU, images), ElementsAre("debian-12", "ubuntu-24.04"));
  // In byte order "D" sorts before "a", so the upper-case name comes first.
  EXPECT_THAT(filterImagesForSize("cax11 (2 vCPU, 4 GB)", bySKU, images), ElementsAre("Debian 12 (ARM)", "alma-arm64"));
  // An ARM size with no ARM image shows them all.
  EXPECT_THAT(filterImagesForSize("cax11", bySKU, {"b", "a"}), ElementsAre("a", "b"));
}

TEST(RentRules, QuickRentArchitectureTests) {
  struct Case {
    models::Offer offer;
    bool arm;
  };
  // The answers come from each cloud profile's own size rule, so near misses such as a1x.large and
  // Standard_D2s_v5 pin where those rules stop.
  const Case cases[] = {
      {offer("aws", "t4g.small"), true},
      {offer("aws", "a1.large"), true},
      {offer("aws", "t3.small"), false},
      {offer("aws", "m6i.large"), false},
      {offer("aws", "c8g.large"), true},
      {offer("aws", "im4gn.large"), true},
      {offer("aws", "x2gd.large"), true},
      {offer("aws", "hpc7g.4xlarge"), true},
      {offer("aws", "a1x.large"), false},
      {offer("gcp", "t2a-standard-1"), true},
      {offer("gcp", "c4a-highcpu-2"), true},
      {offer("gcp", "e2-micro"), false},
      {offer("hetzner", "cax11"), true},
      {offer("hetzner", "cx22"), false},
      {offer("azure", "Standard_D2ps_v5"), true},
      {offer("azure", "standard_e4ps_v5"), true},
      {offer("azure", "Standard_D16pls_v5"), true},
      {offer("azure", "Standard_Dpsv5"), true},
      {offer("azure", "Standard_D2s_v5"), false},
      {offer("azure", "Standard_B1s"), false},
      {offer("azure", "Standard_DS2_v2"), false},
      {offer("vultr", "vc2-1c-1gb"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(quickRentOfferIsARM(c.offer), c.arm) << c.offer.ProviderSKU;

  struct ImageCase {
    const char* cloud;
    const char* image;
    bool arm;
  };
  // Image rules differ by cloud: gcp's "debian-12-arm64" is ARM while aws's "ubuntu arm64" and
  // azure's "Ubuntu2404-ARM64" are not, and "(ARM)" counts on aws and azure.
  const ImageCase images[] = {
      {"aws", "Ubuntu 24.04 LTS (ARM)", true}, {"aws", "ubuntu arm64", false},       {"gcp", "debian-12-arm64", true},
      {"azure", "Ubuntu2404 (ARM)", true},     {"azure", "Ubuntu2404-ARM64", false}, {"hetzner", "Ubuntu-ARM", true},
      {"hetzner", "ubuntu-24.04", false},
  };
  for (const auto& c : images) EXPECT_EQ(quickRentImageIsARM(c.cloud, c.image), c.arm) << c.cloud << " " << c.image;
}

// The wizard and quick rent pass one group rule: a group of its own only where the cloud
// keeps boxes in groups.
TEST(RentRules, OneResourceGroupRuleForEveryRental) {
  // "other" is an unknown cloud, so it has no profile and gets no group.
  const std::pair<const char*, const char*> cases[] = {{"azure", "rg-web"}, {"aws", ""},   {"gcp", ""},
                                                       {"hetzner", ""},     {"vultr", ""}, {"other", ""}};
  for (const auto& [cloud, group] : cases) EXPECT_EQ(rentGroup(cloud, "web"), group) << cloud;
}

// Each cloud's lists and defaults agree: the wizard's default image is the quick-rent
// form's first, its default region one of the fixed labels, its text maps back to it.
TEST(RentRules, EveryCloudsDefaultsAreInItsOwnLists) {
  EXPECT_EQ(cloudTexts(), (std::vector<std::string>{"AWS", "Azure", "GCP", "Hetzner", "Vultr"}));
  for (const auto& text : cloudTexts()) {
    SCOPED_TRACE(text);
    // The text is mapped to an id first because quickRentImages takes a cloud id, while
    // wizardDefaults and fixedRegionLabels take the shown text.
    const std::string id = cloudIDForText(text);
    const auto defaults = wizardDefaults(text);
    // ASSERT ends the test before front() is read from an empty list.
    ASSERT_FALSE(quickRentImages(id).empty());
    EXPECT_EQ(quickRentImages(id).front(), defaults.image);
    std::vector<std::string> ids;
    // Each fixed label is mapped to its region id so the default region, an id, can be looked for
    // among them.
    for (const auto& label : fixedRegionLabels(text)) ids.push_back(regionIDFromFixedLabel(label));
    EXPECT_THAT(ids, ::testing::Contains(defaults.region));
    EXPECT_FALSE(quickRentOfferIsARM(offer(id, defaults.size))) << "the default size runs the default image";
  }
}

TEST(RentRules, FixedRegionLabelsMapToIDs) {
  EXPECT_EQ(regionIDFromFixedLabel("Helsinki, Finland (hel1)"), "hel1");
  EXPECT_EQ(regionIDFromFixedLabel("(odd)"), "(odd)");
  EXPECT_EQ(regionIDFromFixedLabel("bare"), "bare");
  // Only the first "(" splits and only one final ")" is dropped, leaving the inner "(" in the id.
  EXPECT_EQ(regionIDFromFixedLabel("x (a(b)"), "a(b");
  EXPECT_EQ(fixedRegionLabels("Hetzner").size(), 4u);
  EXPECT_EQ(fixedRegionLabels("Azure").size(), 5u);
  // Lookup by shown text is case-sensitive: "azure" is an id, not a label, so it has no fixed
  // regions.
  EXPECT_TRUE(fixedRegionLabels("azure").empty());
}

TEST(RentRules, CreationErrorsAreExplained) {
  const std::string d = "/logs";
  struct Case {
    std::string error;
    std::string text;
    // Empty by default, which leaves the reason block out of the text.
    std::string reason = {};
  };
  // The second QuotaExceeded case takes its family from between "approved " and " Cores quota".
  // "approved but nothing after" lacks the latter, so it gets the generic family. "exit status 1
  // Code: InvalidParameter" gets the plain head because of its "Code:".
  const Case cases[] = {
      {"The content for this response was already consumed",
       "Azure CLI bug (Python 3.13).\n\nRetry or: brew upgrade azure-cli\n\nSee /logs for details."},
      {"size does not support Hypervisor Generation 'V2'",
       "VM size incompatible with image.\n\n(This should have been caught - please report bug)\n\nSee /logs for "
       "details."},
      {"QuotaExceeded: standardDSv3Family",
       "Quota exceeded for Standard_D series.\n\nTry smaller VM or request "
       "increase.\n\nSee /logs for details."},
      {"(QuotaExceeded) approved Standard NCASv3_T4 Family Cores quota of 0",
       "Quota exceeded for Standard NCASv3_T4 Family.\n\nTry smaller VM or request increase.\n\nSee /logs for "
       "details."},
      {"QuotaExceeded approved but nothing after",
       "Quota exceeded for this VM family.\n\nTry smaller VM or request "
       "increase.\n\nSee /logs for details."},
      {"regional quota reached",
       "Quota exceeded.\n\nTry different size/region or request increase.\n\nSee /logs for details."},
      {"Plan not available in this region",
       "VM size unavailable in this region.\n\nTry different size/region.\n\nSee /logs for details."},
      {"SkuNotAvailable",
       "VM size unavailable in this region.\n\nTry different size/region.\n\nSee /logs for details."},
      {"hcloud: exit status 1", "Creation failed (exit status 1).\n\nSee /logs for details."},
      {"exit status 1 Code: InvalidParameter", "Creation failed.\n\nSee /logs for details."},
      {"boom", "Creation failed.\n\nSee /logs for details."},
      // The tool's reason goes before the pointer to the logs.
      {"failed to create VM: exit status 1: RequestDisallowedByPolicy: Resource 'x1' was disallowed by policy.",
       "Creation failed (exit status 1).\n\nRequestDisallowedByPolicy: Resource 'x1' was disallowed by "
       "policy.\n\nSee /logs for details.",
       "RequestDisallowedByPolicy: Resource 'x1' was disallowed by policy."},
      {"exit status 1: QuotaExceeded: approved standardDSv3Family Cores quota",
       "Quota exceeded for Standard_D series.\n\nTry smaller VM or request increase.\n\nQuotaExceeded: approved "
       "standardDSv3Family Cores quota\n\nSee /logs for details.",
       "QuotaExceeded: approved standardDSv3Family Cores quota"},
  };
  for (const auto& c : cases) EXPECT_EQ(explainCreateError(c.error, d, c.reason), c.text) << c.error;
}

TEST(RentRules, NoticesAndDefaults) {
  for (const char* n : {kFilteringNotice, kNoMachinesNotice, kNoImagesNotice, kNoCompatibleNotice}) {
    EXPECT_TRUE(isBlockingNotice(n)) << n;
  }
  EXPECT_FALSE(isBlockingNotice(kLoadingNotice));
  EXPECT_TRUE(isNotice(kLoadingNotice));
  EXPECT_EQ(wizardDefaults("Vultr").size, "vc2-1c-1gb");
  EXPECT_EQ(cloudIDForText("Hetzner"), "hetzner");
  // An unknown text falls back to the wizard's default cloud, azure.
  EXPECT_EQ(cloudIDForText("Other"), "azure");
  // The placeholder gets "rg-" + name even on hetzner, where rentGroup gives none.
  auto box = placeholderBox("web", "hetzner", models::Region{"hel1", "hetzner", "hel1"});
  EXPECT_EQ(box.ID, "provisioning-web");
  EXPECT_EQ(box.ResourceGroup, "rg-web");
  EXPECT_EQ(box.State, "creating");
  EXPECT_EQ(box.PowerState, "off");
}

}  // namespace
}  // namespace tarnwig::ui
