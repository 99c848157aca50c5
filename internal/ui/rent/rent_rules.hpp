// The fixed tables and pure rules shared by the quick-rent form and the RENT-A-BOX
// wizard: size labels, chip-architecture tests, notices, per-cloud defaults and lists,
// the placeholder box and the explanation of a failed creation. Any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/models.hpp"

namespace tarnwig::ui {

// Notices that stand in a list instead of real entries.
inline constexpr const char* kLoadingNotice = "Loading...";
inline constexpr const char* kFilteringNotice = "Filtering...";
inline constexpr const char* kNoMachinesNotice = "No machines available";
inline constexpr const char* kNoImagesNotice = "No images available";
inline constexpr const char* kNoCompatibleNotice = "No compatible sizes";

// True for the notices a RENT press must not send as a size or an image ("Loading..."
// is not one of them: the per-cloud default takes its place).
bool isBlockingNotice(std::string_view text);
// True for any notice, "Loading..." included.
bool isNotice(std::string_view text);

// "SKU (2 vCPU, 0.5 GB)", with ", 1 GPU" when the offer has GPUs; the SKU alone when the
// offer has neither vCPUs nor RAM.
std::string formatOfferDisplay(const models::Offer& offer);
// The SKU a size label stands for: the text before the first " (" when that begins after
// the first character, else the whole text.
std::string skuFromLabel(std::string_view label);

// The sizes of one load: labels of the first offer of each SKU, sorted by byte order,
// and the offers by SKU.
struct SizeList {
  std::vector<std::string> labels;
  std::map<std::string, models::Offer> bySKU;
};
SizeList buildSizes(const std::vector<models::Offer>& offers);

// The wizard's OS list for a size: the images whose ARM-ness (lower-case name contains
// "arm") equals the size's (its offer's Arch is "arm"); all images when none matches.
std::vector<std::string> filterImagesForSize(std::string_view sizeLabel,
                                             const std::map<std::string, models::Offer>& bySKU,
                                             const std::vector<std::string>& images);

// Quick rent: whether the offer is ARM, and whether an image name of its cloud is (the
// adapter's own rules); whether the image suits the offer's architecture (every image
// does on a cloud without an image rule).
bool quickRentOfferIsARM(const models::Offer& offer);
bool quickRentImageIsARM(std::string_view cloud, std::string_view image);
bool quickRentImageFits(const models::Offer& offer, std::string_view image);
// The fixed image list of the quick-rent form (first entry: the default); empty for any
// other cloud.
const std::vector<std::string>& quickRentImages(std::string_view cloud);
// The resource group a rental of the cloud passes: "rg-<name>" where every box gets one
// of its own, else empty. The wizard and quick rent both take it from here.
std::string rentGroup(std::string_view cloud, const std::string& name);

// Wizard clouds as CLOUD shows them ("AWS", "Azure", "GCP", "Hetzner", "Vultr"), and their
// ids (the default cloud's for any other text).
const std::vector<std::string>& cloudTexts();
std::string cloudIDForText(std::string_view cloudText);
bool isKnownCloudText(std::string_view cloudText);
// The wizard's CLOUD when nothing is remembered.
std::string wizardDefaultCloudText();
// Whether the wizard narrows CHIPS to the sizes the chosen image can run on this cloud.
bool sizesByImage(std::string_view cloudText);

// The labels GEO falls back to when the cloud lists no region.
const std::vector<std::string>& fixedRegionLabels(std::string_view cloudText);
// The region id a fixed label stands for: the text after its first "(" without a final
// ")"; a label without "(" or starting with it maps to itself.
std::string regionIDFromFixedLabel(std::string_view label);

struct CloudDefaults {
  std::string region, size, image;
};
// The wizard's per-cloud defaults; empty for unknown cloud texts.
CloudDefaults wizardDefaults(std::string_view cloudText);

// The placeholder box of a rental, in the shape the dashboard expects.
models::Box placeholderBox(const std::string& name, const std::string& cloud, const models::Region& region);
// "provisioning-" + name.
std::string placeholderID(const std::string& name);

// The dialog text for a failed creation, with the tool's reason (when there is one) before
// the final "See %s for details." that logDir fills.
std::string explainCreateError(const std::string& errorText, const std::string& logDir, const std::string& reason = {});
// The VM family named by a quota error.
std::string quotaFamily(const std::string& errorText);

}  // namespace tarnwig::ui
