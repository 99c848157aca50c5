/*
 * Answers Azure catalog questions: regions, VM size names, image names, and whether an image fits
 * a size. It runs az commands through runner_ and parses their output with the azure:: helpers.
 * Size and image lists are looked up first in the database cache, read with kOfferCacheAge as its
 * age limit. On a miss it tries the in-memory cache_ maps guarded by cacheMu_, and only then
 * fetches; a fetched list is written to both. Image checks split on the image's form: aliases are
 * answered from a fixed table, URNs by az vm image show. validateHyperVGeneration builds on
 * GetImageHyperVGeneration.
 */
#include <algorithm>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/platform/format.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/cloud/azure/azure_parse.hpp"
#include "internal/cloud/json_start.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

// Gives nothing when there is no database, the key is absent or too old, or the stored text is
// empty; otherwise the stored text is read back as a list of names.
std::optional<std::vector<std::string>> cachedNames(db::DB* db, const std::string& key) {
  if (!db) return std::nullopt;
  auto v = db->GetCacheWithTTL(key, kOfferCacheAge);
  if (!v || v->empty()) return std::nullopt;
  return json::TextList(*v);
}

// Writes the list as a JSON array, the form stored under the keys cachedNames reads.
std::string namesJSON(const std::vector<std::string>& names) { return nlohmann::json(names).dump(); }

}  // namespace

// The loader lambda goes to regions_.Get with the database. Each region's ID is the lowercased
// location name from ParseLocations and its Name is the display name, which PlaceRegion also
// receives.
Result<std::vector<models::Region>> AzureProvider::GetRegions() {
  return regions_.Get(db_.get(), [&]() -> Result<std::vector<models::Region>> {
    CommandOutput r = runner_->Run({"account", "list-locations", "-o", "json"});
    if (!r.ok()) return Wrapped("failed to list regions", *r.error);
    auto locations = azure::ParseLocations(r.output);
    if (!locations) return Wrapped("failed to parse regions", locations.error());
    std::vector<models::Region> regions;
    regions.reserve(locations->size());
    for (const auto& l : *locations) {
      models::Region region;
      region.ID = l.id;
      region.Cloud = models::kCloudAzure;
      region.Name = l.displayName;
      PlaceRegion(db_.get(), region, l.displayName);
      regions.push_back(std::move(region));
    }
    return regions;
  });
}

// Looks in three places in order: the database row, the in-memory map, then az. A hit in either
// cache returns before the location is checked or any command runs.
Result<std::vector<std::string>> AzureProvider::GetVMSizes(const std::string& location) {
  const std::string key = "azure:sizes:" + location;
  if (auto cached = cachedNames(db_.get(), key)) return std::move(*cached);
  {
    std::shared_lock lock(cacheMu_);
    if (auto it = cache_.sizes.find(location); it != cache_.sizes.end()) return it->second;
  }
  // The location is checked before it is placed on the az command line; a refused value ends the
  // call with an error.
  if (auto ok = CheckArgValue("location", location); !ok) return Wrapped("failed to list VM sizes", ok.error());
  azLog("GetVMSizes starting for location: " + location);
  CommandOutput r = runner_->Run({"vm", "list-skus", "--location", location, "--resource-type", "virtualMachines",
                                  "--query", "[].name", "-o", "json"});
  // list-skus and list-sizes are both asked for names only; the second is tried once, and only its
  // failure ends the call.
  if (!r.ok()) {
    azLog("list-skus failed, falling back to list-sizes");
    r = runner_->Run({"vm", "list-sizes", "--location", location, "--query", "[].name", "-o", "json"});
    if (!r.ok()) return Wrapped("failed to list VM sizes", *r.error);
  }
  auto names = azure::ParseNameList(FromJSONStart(r.output, '['));
  if (!names) return Wrapped("failed to parse VM sizes", names.error());
  // The raw list is cut to the usual families and at most 100 names before caching, so both caches
  // hold the cut list.
  std::vector<std::string> kept = azure::KeepUsualSizes(*names);
  {
    std::unique_lock lock(cacheMu_);
    cache_.sizes[location] = kept;
  }
  // A failed store is ignored: the in-memory copy still serves this process, and the next process
  // fetches again.
  if (db_) (void)db_->SetCache(key, namesJSON(kept));
  return kept;
}

// Unlike GetVMSizes, a refused location or a failed command yields the fixed fallback aliases
// instead of an error. That fallback is stored in neither cache, so the next call asks az again.
Result<std::vector<std::string>> AzureProvider::GetImages(const std::string& location) {
  const std::string key = "azure:images:v2:" + location;
  if (auto cached = cachedNames(db_.get(), key)) return std::move(*cached);
  {
    std::shared_lock lock(cacheMu_);
    if (auto it = cache_.images.find(location); it != cache_.images.end()) return it->second;
  }
  if (!SafeArgValue(location)) {
    azLog(platform::Sprintf("Failed to list images: invalid location '%s'", location));
    return azure::FallbackImageAliases();
  }
  azLog("GetImages starting for location: " + location);
  CommandOutput r = runner_->Run({"vm", "image", "list", "--location", location, "--query", "[].urn", "-o", "json"});
  if (!r.ok()) {
    azLog("Failed to list images: " + r.error->what());
    return azure::FallbackImageAliases();
  }
  azLog("GetImages raw output: " + r.output);
  std::string_view json = r.output;
  // Without a '[' the whole output goes to ParseNameList unchanged, so the parse error reports on
  // the raw text.
  if (json.find('[') == std::string_view::npos) {
    azLog("Warning: No JSON list found in GetImages output");
  } else {
    json = FromJSONStart(json, '[');
  }
  auto images = azure::ParseNameList(json);
  if (!images) {
    azLog("Failed to parse images JSON: " + images.error().what());
    return Wrapped("failed to parse images", images.error());
  }
  // Built-in URNs are appended only when az did not list them, keeping az's order first and
  // avoiding duplicates.
  std::set<std::string> have(images->begin(), images->end());
  for (const auto& urn : azure::BuiltInImageURNs()) {
    if (have.insert(urn).second) images->push_back(urn);
  }
  if (db_) {
    // Every listed name, built-in ones included, is registered in the image catalog; failures
    // there are ignored.
    for (const auto& n : *images) (void)db_->EnsureImageInCatalog(models::kCloudAzure, n, AzureProfile().images);
  }
  {
    std::unique_lock lock(cacheMu_);
    cache_.images[location] = *images;
  }
  if (db_) (void)db_->SetCache(key, namesJSON(*images));
  return images;
}

// Only URNs are checked with az; any other string passes whether or not it is a known alias. For a
// URN, any failure of az vm image show is reported as the image being unavailable in the region.
Status AzureProvider::ValidateImage(const std::string& image, const std::string& location) {
  azLog(platform::Sprintf("ValidateImage: checking %s in %s", image, location));
  if (!azure::IsURN(image)) {
    if (azure::IsKnownAlias(image)) {
      azLog(platform::Sprintf("ValidateImage: %s is a known alias, assuming available", image));
    } else {
      azLog(platform::Sprintf("ValidateImage: %s is not a known alias or URN, allowing anyway", image));
    }
    return {};
  }
  if (auto ok = CheckArgValue("image", image); !ok) return ok;
  if (auto ok = CheckArgValue("location", location); !ok) return ok;
  CommandOutput r = runner_->Run({"vm", "image", "show", "--urn", image, "--location", location, "-o", "json"});
  if (!r.ok()) {
    azLog(platform::Sprintf("ValidateImage: %s not available in %s: %s", image, location, r.error->what()));
    return Fail(platform::Sprintf("image '%s' is not available in region '%s'", image, location));
  }
  azLog(platform::Sprintf("ValidateImage: %s is available in %s", image, location));
  return {};
}

Result<std::string> AzureProvider::GetImageHyperVGeneration(const std::string& image, const std::string& location) {
  // Here any colon sends the image to az, while IsURN needs three; a name without a colon must be
  // in the alias table or the call fails.
  if (image.find(':') == std::string::npos) {
    if (auto gen = azure::AliasGeneration(image)) return *gen;
    return Fail(platform::Sprintf("unknown image alias: %s", image));
  }
  if (auto ok = CheckArgValue("image", image); !ok) return Wrapped("failed to get image generation", ok.error());
  if (auto ok = CheckArgValue("location", location); !ok) return Wrapped("failed to get image generation", ok.error());
  CommandOutput r = runner_->Run(
      {"vm", "image", "show", "--urn", image, "--location", location, "--query", "hyperVGeneration", "-o", "tsv"});
  if (!r.ok()) return Wrapped("failed to get image generation", *r.error);
  // The tsv output is trimmed so a trailing line end does not become part of the generation, for
  // example "V2\n" becomes "V2".
  return std::string(platform::Trim(r.output));
}

Status AzureProvider::validateHyperVGeneration(const std::string& size, const std::string& image,
                                               const std::string& location) {
  azLog(platform::Sprintf("validateHyperVGeneration: checking size=%s, image=%s, region=%s", size, image, location));
  auto gen = GetImageHyperVGeneration(image, location);
  // An unknown generation does not block the choice: the failure is logged and the check passes.
  if (!gen) {
    azLog("Warning: Could not determine image generation: " + gen.error().what());
    return {};
  }
  // Only a "V2" image restricts the size; for example, image generation "V2" with "Basic_A1"
  // fails, while "V1" accepts any size.
  if (*gen == "V2" && !vmSizeSupportsGen2(size)) {
    return Fail(
        platform::Sprintf("VM size '%s' does not support Hypervisor Generation 2 (required by image '%s'). Please "
                          "choose a Gen2-compatible VM size like Standard_B1s, Standard_B2s, Standard_D2s_v3, or "
                          "any newer generation VM series. See: %s",
                          size, image, kAzureGen2HelpURL));
  }
  azLog(platform::Sprintf("validateHyperVGeneration: passed (imageGen=%s, vmSize=%s)", *gen, size));
  return {};
}

}  // namespace tarnwig::cloud
