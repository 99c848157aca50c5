// Locations and images.
#include <algorithm>
#include <mutex>
#include <set>

#include "internal/platform/format.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/provider_log.hpp"

namespace tarnwig::cloud {

// The lambda lists and parses locations through the tool; regions_.Get decides when it runs. A
// failed run or parse comes back as a wrapped error, not as an empty list.
Result<std::vector<models::Region>> HetznerProvider::GetRegions() {
  return regions_.Get(db_.get(), [&]() -> Result<std::vector<models::Region>> {
    CommandOutput r = runner_->Run({"location", "list", "-o", "json"});
    if (!r.ok()) return Wrapped("failed to list locations", *r.error);
    auto regions = hetzner::ParseLocations(r.output);
    if (!regions) return Wrapped("failed to parse locations", regions.error());
    return regions;
  });
}

// Lists system images, returns each name once in first-seen order, caches every record for
// GetImageID and adds each name to the database catalog.
Result<std::vector<std::string>> HetznerProvider::GetImages() {
  CommandOutput r = runner_->Run({"image", "list", "-o", "json", "--type", "system"});
  if (!r.ok()) return Wrapped("failed to list images", *r.error);
  auto images = hetzner::ParseImages(r.output);
  if (!images) return Wrapped("failed to parse images", images.error());
  std::vector<std::string> names;
  // A name can appear once per architecture, so the same name can arrive as several records.
  std::set<std::string> seen;
  for (const auto& img : *images) {
    if (seen.insert(img.Name).second) names.push_back(img.Name);
  }
  {
    // The cache keeps all records, not the deduplicated names, because GetImageID picks among
    // same-named records by architecture.
    std::unique_lock lock(cacheMu_);
    cache_.images = std::move(*images);
  }
  if (db_) {
    // The result of each catalog call is dropped: a catalog failure does not fail the listing.
    for (const auto& n : names) (void)db_->EnsureImageInCatalog(models::kCloudHetzner, n, HetznerProfile().images);
  }
  return names;
}

// Copies the cache under a shared lock, filling it through GetImages when empty, then picks a
// record with the exact name, preferring the wanted architecture.
Result<std::int64_t> HetznerProvider::GetImageID(const std::string& image, bool arm) {
  std::vector<HetznerImage> images;
  {
    std::shared_lock lock(cacheMu_);
    images = cache_.images;
  }
  // An empty cache triggers a fetch on every call, including when the account lists no system
  // images at all.
  if (images.empty()) {
    if (auto r = GetImages(); !r) return Fail(r.error());
    std::shared_lock lock(cacheMu_);
    images = cache_.images;
  }
  const char* arch = arm ? "arm" : "x86";
  std::vector<const HetznerImage*> named;
  for (const auto& img : images) {
    if (img.Name == image) named.push_back(&img);
  }
  for (const auto* img : named) {
    if (img->Architecture == arch) return img->ID;
  }
  // hcloud 1.30 lists images without their architecture and, given a name, takes the first
  // record of it whatever the type. Its description of one image does carry it, so a name
  // held by several records asks each record that the list left unmarked.
  if (named.size() > 1) {
    for (const auto* img : named) {
      if (img->Architecture.empty() && describedArchitecture(img->ID) == arch) return img->ID;
    }
  }
  // One unmarked record, or several whose architecture could not be matched, fall back to the
  // first record listed; only a name that is absent is an error.
  if (!named.empty()) return named.front()->ID;
  return Fail(platform::Sprintf("image %s not found for arch %s", image, arch));
}

// Gives an empty string on a failed run or parse; that never equals "arm" or "x86", so the record
// is passed over.
std::string HetznerProvider::describedArchitecture(std::int64_t imageID) {
  CommandOutput r = runner_->Run({"image", "describe", std::to_string(imageID), "-o", "json"});
  if (!r.ok()) return {};
  auto img = hetzner::ParseImage(r.output);
  return img ? img->Architecture : std::string();
}

// The location is ignored. A failed or unparsable listing lets the image through; only a parsed
// list without the name fails.
Status HetznerProvider::ValidateImage(const std::string& image, const std::string&) {
  ProviderLog("HETZNER", platform::Sprintf("ValidateImage: checking %s", image));
  CommandOutput r = runner_->Run({"image", "list", "-o", "json", "--type", "system"});
  if (!r.ok()) {
    ProviderLog("HETZNER", platform::Sprintf("ValidateImage: failed to list images: %s", CutForLog(r.error->what())));
    return {};
  }
  auto images = hetzner::ParseImages(r.output);
  if (!images) return {};
  bool found = std::any_of(images->begin(), images->end(), [&](const HetznerImage& i) { return i.Name == image; });
  if (found) {
    ProviderLog("HETZNER", platform::Sprintf("ValidateImage: %s is available", image));
    return {};
  }
  ProviderLog("HETZNER", platform::Sprintf("ValidateImage: %s not found", image));
  return Fail(platform::Sprintf("image '%s' not found in Hetzner", image));
}

}  // namespace tarnwig::cloud
