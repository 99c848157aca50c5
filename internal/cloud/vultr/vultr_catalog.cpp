// Regions and OS images.
#include <mutex>

#include "internal/platform/format.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/vultr/vultr_internal.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

using vultr::Log;

// Collects every page of `os list` and parses it; GetImages, ValidateImage and GetOSID each call
// it, so each of them runs the tool again.
[[nodiscard]] Result<std::vector<vultr::OSImage>> OSList(CommandRunner& runner) {
  return vultr::ListAll<vultr::OSImage>(runner, {"os", "list", "--output", "json"}, vultr::ParseOSList,
                                        "failed to list OS images", "failed to parse OS images");
}

}  // namespace

// The lambda is the fetch handed to the region cache along with the database, which may be null.
// Each row becomes a Vultr region named "city, country" (city Paris, country FR gives "Paris,
// FR"), with both trailing numbers left at 0.
Result<std::vector<models::Region>> VultrProvider::GetRegions() {
  return regions_.Get(db_.get(), [&]() -> Result<std::vector<models::Region>> {
    auto rows = vultr::ListAll<vultr::RegionRow>(*runner_, {"regions", "list", "--output", "json"}, vultr::ParseRegions,
                                                 "failed to list regions", "failed to parse regions");
    if (!rows) return Fail(rows.error());
    std::vector<models::Region> regions;
    regions.reserve(rows->size());
    for (const auto& r : *rows) {
      regions.push_back(
          models::Region{r.id, models::kCloudVultr, platform::Sprintf("%s, %s", r.city, r.country), r.city, 0, 0});
    }
    return regions;
  });
}

Result<std::vector<std::string>> VultrProvider::GetImages() {
  auto list = OSList(*runner_);
  if (!list) return Fail(list.error());
  std::vector<std::string> names;
  names.reserve(list->size());
  for (const auto& o : *list) names.push_back(o.name);
  return names;
}

Status VultrProvider::ValidateImage(const std::string& image, const std::string&) {
  auto list = OSList(*runner_);
  if (!list) return Fail(list.error());
  for (const auto& o : *list) {
    // An image matches by exact name or by its id in decimal ("387" matches id 387, but "0387"
    // does not); the region argument is ignored.
    if (o.name == image || std::to_string(o.id) == image) return {};
  }
  return Fail(platform::Sprintf("image '%s' not found on Vultr", image));
}

Result<std::string> VultrProvider::GetOSID(const std::string& image) {
  auto list = OSList(*runner_);
  if (!list) return Fail(list.error());
  for (const auto& o : *list) {
    // The first entry in list order that matches wins. A name gives the id in decimal, and an id
    // given as text comes back unchanged.
    if (o.name == image) return std::to_string(o.id);
    if (std::to_string(o.id) == image) return image;
  }
  return Fail(platform::Sprintf("image '%s' not found", image));
}

}  // namespace tarnwig::cloud
