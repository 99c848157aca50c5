// Regions, their zones and images.
#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/platform/format.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

void Log(const std::string& text) { ProviderLog("GCP", text); }

// The image list kept in the db cache is reused for up to this long before the projects are
// queried again.
constexpr std::chrono::hours kCatalogueAge{24};
constexpr const char* kImagesKey = "gcp:images";

struct ImageSource {
  const char* project;
  const char* filter;
};
// Each entry costs one gcloud query in GetImages; the filter is joined with "AND status=READY".
constexpr ImageSource kImageSources[] = {
    {"ubuntu-os-cloud", "family:ubuntu"},  {"debian-cloud", "family:debian"},   {"centos-cloud", "family:centos"},
    {"rocky-linux-cloud", "family:rocky"}, {"windows-cloud", "family:windows"},
};
// Used when every project query fails or yields no family. It is then cached and registered like a
// live answer.
const std::vector<std::string> kBuiltInImages = {
    "ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "ubuntu-2004-lts", "debian-12",    "debian-11",
    "centos-stream-9",       "rocky-linux-9",   "windows-2022",    "windows-2019",
};

}  // namespace

// Reads the db cache first, then asks each source project for its READY families, then registers
// and caches the result. Without a db it queries on every call.
Result<std::vector<std::string>> GCPProvider::GetImages() {
  if (db_) {
    if (auto cached = db_->GetCacheWithTTL(kImagesKey, kCatalogueAge)) {
      // A cached text that does not read as a list falls through to a live query instead of
      // failing.
      if (auto list = json::TextList(*cached)) return *list;
    }
  }
  std::vector<std::string> families;
  for (const auto& src : kImageSources) {
    // Only the named project: without --no-standard-images gcloud adds every public image
    // project (GPU-driver families among them) that ValidateImage would then reject.
    CommandOutput r =
        runner_->Run({"compute", "images", "list", "--project", src.project, "--no-standard-images", "--filter",
                      platform::Sprintf("%s AND status=READY", src.filter), "--format=value(family)"});
    // A project whose query fails is skipped; the others still contribute.
    if (!r.ok()) continue;
    // Per project only, so a family listed by two projects would appear twice.
    std::set<std::string> seen;
    std::string_view rest = platform::Trim(r.output);
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string line(platform::Trim(rest.substr(0, end)));
      // The last line has no newline: npos ends the loop after it is taken.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Drops blank lines, families containing "-pro-", and repeats within this project's output.
      if (line.empty() || line.find("-pro-") != std::string::npos || !seen.insert(line).second) continue;
      families.push_back(std::move(line));
    }
  }
  if (families.empty()) families = kBuiltInImages;
  if (db_) {
    // Registration results are ignored, so a family that fails to register is still returned and
    // cached.
    for (const auto& f : families) (void)db_->EnsureImageInCatalog(models::kCloudGCP, f, GCPProfile().images);
    (void)db_->SetCache(kImagesKey, nlohmann::json(families).dump());
  }
  return families;
}

// The second argument is not used. The family is checked for argument safety, then resolved in the
// project that ImageProject picks from its name.
Status GCPProvider::ValidateImage(const std::string& image, const std::string&) {
  Log(platform::Sprintf("ValidateImage: checking %s", image));
  // The family is a positional argument: "--help" would print help and pass.
  if (auto ok = CheckArgValue("image family", image); !ok) return ok;
  // For example, "rocky-linux-9" is looked up in rocky-linux-cloud, while a name matching none of
  // ImageProject's words goes to ubuntu-os-cloud.
  const std::string project = gcp::ImageProject(image);
  CommandOutput r =
      runner_->Run({"compute", "images", "describe-from-family", image, "--project", project, "--format=value(name)"});
  if (!r.ok()) {
    Log(platform::Sprintf("ValidateImage: %s not found in project %s: %s", image, project, r.error->what()));
    return Fail(platform::Sprintf("image family '%s' not found (checked in %s project)", image, project));
  }
  std::string name(platform::Trim(r.output));
  // A zero exit with no image name still counts as not found.
  if (name.empty()) return Fail(platform::Sprintf("image family '%s' returned empty result", image));
  Log(platform::Sprintf("ValidateImage: %s resolved to %s", image, name));
  return {};
}

Result<std::vector<models::Region>> GCPProvider::GetRegions() {
  // The lambda holds the live gcloud query and is handed, with the db, to regions_.
  return regions_.Get(db_.get(), [&]() -> Result<std::vector<models::Region>> {
    CommandOutput r = runner_->Run(withProject({"compute", "regions", "list", "--format=json", "--quiet"}));
    if (!r.ok()) return Wrapped("failed to list regions", *r.error);
    auto entries = gcp::ParseRegions(r.output);
    if (!entries) return Wrapped("failed to parse regions", entries.error());
    std::vector<models::Region> regions;
    regions.reserve(entries->size());
    for (const auto& e : *entries) {
      models::Region reg;
      // Lowercased so the ID matches the lowercased keys used by zoneForRegion and listOffers.
      reg.ID = platform::Lower(e.name);
      reg.Cloud = models::kCloudGCP;
      PlaceRegion(db_.get(), reg, e.description);
      // Placed first, then named. A region without a description is named by its ID.
      reg.Name = e.description.empty() ? reg.ID : e.description;
      regions.push_back(std::move(reg));
    }
    return regions;
  });
}

// Returns the first zone of a region. The result is cached by lowercased name and looked up twice:
// once before taking the region's gate and once after.
Result<std::string> GCPProvider::zoneForRegion(const std::string& region) {
  const std::string key = platform::Lower(region);
  auto known = [&]() -> std::optional<std::string> {
    std::shared_lock lock(cacheMu_);
    // An empty cached zone counts as unknown and leads to a new lookup.
    if (auto it = cache_.zones.find(key); it != cache_.zones.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  };
  if (auto zone = known()) return *zone;
  // The market and a prefetch may ask for one region at once: the second waits for the
  // first's answer instead of running its own lookup.
  std::shared_ptr<std::mutex> gate;
  {
    std::lock_guard lock(zoneGatesMu_);
    // Gates are never removed, so each region key keeps its one mutex for the provider's lifetime.
    auto& g = zoneGates_[key];
    if (!g) g = std::make_shared<std::mutex>();
    gate = g;
  }
  std::lock_guard one(*gate);
  // The thread that held the gate may already have stored the zone; this check avoids a second
  // gcloud run.
  if (auto zone = known()) return *zone;
  CommandOutput r =
      runner_->Run(withProject({"compute", "zones", "list", "--filter", platform::Sprintf("region:(%s)", key),
                                "--format=value(name)", "--quiet"}));
  if (!r.ok()) return Wrapped(platform::Sprintf("failed to list zones for %s", key), *r.error);
  std::string zone = gcp::ZoneOfRegion(r.output, key);
  // Failures are not cached, so the next call for this region runs the query again.
  if (zone.empty()) return Fail(platform::Sprintf("no zones found for region %s", key));
  std::unique_lock lock(cacheMu_);
  // Written under the exclusive lock while the gate is still held, so waiters on the gate see it
  // in known().
  cache_.zones[key] = zone;
  return zone;
}

}  // namespace tarnwig::cloud
