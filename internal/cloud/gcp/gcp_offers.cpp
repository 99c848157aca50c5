#include <mutex>
#include <set>

#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

void Log(const std::string& text) { ProviderLog("GCP", text); }

constexpr std::chrono::hours kCatalogueAge{24};
constexpr const char* kImagesKey = "gcp:images";
constexpr const char* kRegionsKey = "gcp:regions";

struct ImageSource {
  const char* project;
  const char* filter;
};
constexpr ImageSource kImageSources[] = {
    {"ubuntu-os-cloud", "family:ubuntu"},     {"debian-cloud", "family:debian"},
    {"centos-cloud", "family:centos"},        {"rocky-linux-cloud", "family:rocky"},
    {"windows-cloud", "family:windows"},
};
const std::vector<std::string> kBuiltInImages = {
    "ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "ubuntu-2004-lts", "debian-12",    "debian-11",
    "centos-stream-9",       "rocky-linux-9",   "windows-2022",    "windows-2019",
};

std::optional<std::vector<std::string>> TextList(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<models::Region>> RegionList(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<models::Region> out;
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    out.push_back(e.get<models::Region>());
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> GCPProvider::GetImages() {
  if (db_) {
    if (auto cached = db_->GetCacheWithTTL(kImagesKey, kCatalogueAge)) {
      if (auto list = TextList(*cached)) return *list;
    }
  }
  std::vector<std::string> families;
  for (const auto& src : kImageSources) {
    // Only the named project: without --no-standard-images gcloud adds every public image
    // project (GPU-driver families among them) that ValidateImage would then reject.
    GcloudOutput r = runner_->Run({"compute", "images", "list", "--project", src.project, "--no-standard-images",
                                   "--filter", fmt::sprintf("%s AND status=READY", src.filter),
                                   "--format=value(family)"});
    if (!r.ok()) continue;
    std::set<std::string> seen;
    std::string_view rest = platform::Trim(r.output);
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string line(platform::Trim(rest.substr(0, end)));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty() || line.find("-pro-") != std::string::npos || !seen.insert(line).second) continue;
      families.push_back(std::move(line));
    }
  }
  if (families.empty()) families = kBuiltInImages;
  if (db_) {
    for (const auto& f : families) (void)db_->EnsureImageInCatalog(models::kCloudGCP, f, GCPProfile().images);
    (void)db_->SetCache(kImagesKey, nlohmann::json(families).dump());
  }
  return families;
}

Status GCPProvider::ValidateImage(const std::string& image, const std::string&) {
  Log(fmt::sprintf("ValidateImage: checking %s", image));
  // The family is a positional argument: "--help" would print help and pass.
  if (auto ok = CheckArgValue("image family", image); !ok) return ok;
  const std::string project = gcp::ImageProject(image);
  GcloudOutput r =
      runner_->Run({"compute", "images", "describe-from-family", image, "--project", project, "--format=value(name)"});
  if (!r.ok()) {
    Log(fmt::sprintf("ValidateImage: %s not found in project %s: %s", image, project, r.error->what()));
    return Fail(fmt::sprintf("image family '%s' not found (checked in %s project)", image, project));
  }
  std::string name(platform::Trim(r.output));
  if (name.empty()) return Fail(fmt::sprintf("image family '%s' returned empty result", image));
  Log(fmt::sprintf("ValidateImage: %s resolved to %s", image, name));
  return {};
}

Result<std::vector<models::Region>> GCPProvider::GetRegions() {
  if (db_) {
    if (auto cached = db_->GetCacheWithTTL(kRegionsKey, kCatalogueAge)) {
      if (auto regions = RegionList(*cached)) {
        bool changed = false;
        for (auto& reg : *regions) {
          if (!reg.GeoCity.empty() && (reg.Latitude != 0 || reg.Longitude != 0)) continue;
          PlaceRegion(db_.get(), reg, reg.Name);
          changed = true;
        }
        if (changed) (void)db_->SetCache(kRegionsKey, models::RegionsToJSON(*regions));
        return *regions;
      }
    }
  }
  {
    std::shared_lock lock(cacheMu_);
    if (!cache_.regions.empty()) return cache_.regions;
  }
  GcloudOutput r = runner_->Run(withProject({"compute", "regions", "list", "--format=json", "--quiet"}));
  if (!r.ok()) return Wrapped("failed to list regions", *r.error);
  auto entries = gcp::ParseRegions(r.output);
  if (!entries) return Wrapped("failed to parse regions", entries.error());
  std::vector<models::Region> regions;
  regions.reserve(entries->size());
  for (const auto& e : *entries) {
    models::Region reg;
    reg.ID = platform::Lower(e.name);
    reg.Cloud = models::kCloudGCP;
    PlaceRegion(db_.get(), reg, e.description);
    reg.Name = e.description.empty() ? reg.ID : e.description;
    regions.push_back(std::move(reg));
  }
  {
    std::unique_lock lock(cacheMu_);
    cache_.regions = regions;
  }
  if (db_) (void)db_->SetCache(kRegionsKey, models::RegionsToJSON(regions));
  return regions;
}

Result<std::vector<models::Offer>> GCPProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

Result<std::vector<models::Offer>> GCPProvider::ListOffersFresh(const std::string& region) {
  return listOffers(region, true);
}

Result<std::vector<models::Offer>> GCPProvider::listOffers(const std::string& region, bool fresh) {
  const std::string key = platform::Lower(region);
  return CachedOffers(cacheMu_, cache_.offers, db_.get(), models::kCloudGCP, key, fresh,
                      [&] { return liveOffers(key); });
}

Result<std::vector<models::Offer>> GCPProvider::liveOffers(const std::string& region) {
  auto zone = zoneForRegion(region);
  if (!zone) {
    Log(fmt::sprintf("ListOffers region=%s zoneLookupErr=%s", region, zone.error().what()));
    return Fail(zone.error());
  }
  Log(fmt::sprintf("ListOffers region=%s zone=%s", region, *zone));
  GcloudOutput r =
      runner_->Run(withProject({"compute", "machine-types", "list", "--zones", *zone, "--format=json", "--quiet"}));
  if (!r.ok()) return Wrapped("failed to list machine types", *r.error);
  auto types = gcp::ParseMachineTypes(r.output);
  if (!types) {
    Log(fmt::sprintf("ListOffers region=%s parseErr=%s", region, types.error().what()));
    return Wrapped("failed to parse machine types", types.error());
  }
  Log(fmt::sprintf("ListOffers region=%s rawMachineTypes=%d", region, types->size()));
  const models::Region reg = OfferRegion(db_.get(), models::kCloudGCP, region);
  auto prices = fetchGCPPrices();
  if (!prices) Log(fmt::sprintf("Failed to fetch GCP prices: %s, using estimates", prices.error().what()));
  auto offers = gcp::BuildOffers(*types, reg, prices ? &*prices : nullptr);
  Log(fmt::sprintf("ListOffers region=%s kept=%d", region, offers.size()));
  return offers;
}

}  // namespace tarnwig::cloud
