/*
 * Looks up AWS regions and resolves a fixed image catalog to current AMIs per region. GetRegions
 * loads regions through regions_ and falls back to four built-in regions when the tool gives no
 * answer. GetImages finds the latest AMI for each catalog entry concurrently, stores name-to-AMI
 * and name-to-architecture maps in cache_ under cacheMu_, and saves them in a database entry read
 * back for a day. ValidateImage and findEquivalentImage read those maps, so image names resolve
 * only after GetImages has filled them; ValidateImage calls it itself when needed.
 */
#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/platform/format.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_internal.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/offer_cache.hpp"

namespace tarnwig::cloud {

// Each entry gives a display name, an owner, a name pattern for describe-images and an
// architecture; each ARM entry is its x86_64 twin's name plus " (ARM)", which findEquivalentImage
// relies on.
const std::vector<AWSImageInfo> kAWSImageCatalog = {
    {"Amazon Linux 2023", "amazon", "al2023-ami-*-x86_64", "x86_64"},
    {"Amazon Linux 2", "amazon", "amzn2-ami-hvm-*-x86_64-gp2", "x86_64"},
    {"Ubuntu 24.04 LTS", "099720109477", "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-amd64-server-*", "x86_64"},
    {"Ubuntu 22.04 LTS", "099720109477", "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-amd64-server-*", "x86_64"},
    {"Ubuntu 20.04 LTS", "099720109477", "ubuntu/images/hvm-ssd/ubuntu-focal-20.04-amd64-server-*", "x86_64"},
    {"Debian 12", "136693071363", "debian-12-amd64-*", "x86_64"},
    {"Debian 11", "136693071363", "debian-11-amd64-*", "x86_64"},
    {"Amazon Linux 2023 (ARM)", "amazon", "al2023-ami-*-arm64", "arm64"},
    {"Amazon Linux 2 (ARM)", "amazon", "amzn2-ami-hvm-*-arm64-gp2", "arm64"},
    {"Ubuntu 24.04 LTS (ARM)", "099720109477", "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-*", "arm64"},
    {"Ubuntu 22.04 LTS (ARM)", "099720109477", "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-arm64-server-*", "arm64"},
    {"Debian 12 (ARM)", "136693071363", "debian-12-arm64-*", "arm64"},
    {"Rocky Linux 9", "792107900819", "Rocky-9-EC2-Base-*-x86_64-*", "x86_64"},
    {"Rocky Linux 8", "792107900819", "Rocky-8-EC2-Base-*-x86_64-*", "x86_64"},
    {"AlmaLinux 9", "764336703387", "AlmaLinux OS 9*x86_64*", "x86_64"},
    {"Fedora", "125523088429", "Fedora-Cloud-Base-*.x86_64-hvm-*-gp3-*", "x86_64"},
};

namespace {

constexpr auto kDayAge = std::chrono::hours(24);
// The region fills the %s, giving one cache entry per region.
constexpr const char* kImagesKey = "aws:images:v3:%s";
// Returned when no catalog entry resolved, so the region still offers images.
const std::vector<std::string> kFallbackImages = {"Amazon Linux 2023", "Ubuntu 24.04 LTS", "Debian 12"};

std::vector<models::Region> BuiltinRegions() {
  auto r = [](const char* id, const char* name) { return models::Region{id, models::kCloudAWS, name, "", 0, 0}; };
  return {r("us-east-1", "US East (N. Virginia)"), r("us-west-2", "US West (Oregon)"), r("eu-west-1", "EU (Ireland)"),
          r("ap-southeast-1", "Asia Pacific (Singapore)")};
}

}  // namespace

Result<std::vector<models::Region>> AWSProvider::GetRegions() {
  bool noAnswer = false;
  // noAnswer is set only when the tool run fails; a parse failure is returned as an error without
  // the built-in fallback.
  auto regions = regions_.Get(db_.get(), [&]() -> Result<std::vector<models::Region>> {
    CommandOutput r = runner_->Run({"ec2", "describe-regions", "--query",
                                    "Regions[*].{RegionName:RegionName,Endpoint:Endpoint}", "--output", "json"});
    if (!r.ok()) {
      noAnswer = true;
      return Fail(*r.error);
    }
    auto names = aws::ParseRegionRows(r.output);
    if (!names) return Wrapped("failed to parse regions", names.error());
    std::vector<models::Region> out;
    for (const auto& name : *names) {
      if (!aws::LooksLikeRegion(name)) continue;  // it would become an argument later
      // The region name doubles as its id and display name until PlaceRegion fills in the rest.
      models::Region region{name, models::kCloudAWS, name};
      PlaceRegion(db_.get(), region, name);
      out.push_back(std::move(region));
    }
    return out;
  });
  // Without an answer the main regions still serve; they are not kept.
  if (!regions && noAnswer) return BuiltinRegions();
  return regions;
}

std::string AWSProvider::GetLatestAMI(const std::string& region, const std::string& owner, const std::string& pattern) {
  CommandOutput r = runner_->Run({"ec2", "describe-images", "--owners", owner, "--filters",
                                  "Name=name,Values=" + pattern, "Name=state,Values=available", "--query",
                                  aws::kLatestImageQuery, "--region", region, "--output", "text"});
  // A failed run, or text that is not an "ami-" id, yields an empty string, which GetImages treats
  // as not found.
  if (!r.ok()) return {};
  std::string id = aws::TextAnswer(r.output);
  return aws::LooksLikeID(id, "ami-") ? id : std::string();
}

Result<std::vector<std::string>> AWSProvider::GetImages(const std::string& region) {
  if (!aws::LooksLikeRegion(region)) return Fail("invalid region '" + region + "'");
  const std::string key = platform::Sprintf(kImagesKey, region);
  if (db_) {
    // A cached record is used only when it parses and lists names; it then loads all three
    // in-memory maps under the exclusive lock.
    if (auto cached = db_->GetCacheWithTTL(key, kDayAge); cached && !cached->empty()) {
      if (auto rec = aws::ParseImageRecord(*cached); rec && !rec->names.empty()) {
        std::unique_lock lock(cacheMu_);
        cache_.imageAMIs[region] = rec->mappings;
        cache_.imageArch[region] = rec->arch;
        cache_.images[region] = rec->names;
        return rec->names;
      }
    }
  }
  {
    std::shared_lock lock(cacheMu_);
    // The in-memory list is reused only when it is non-empty and its first entry is a name rather
    // than an AMI id.
    if (auto it = cache_.images.find(region);
        it != cache_.images.end() && !it->second.empty() && !aws::IsAMI(it->second.front())) {
      return it->second;
    }
  }
  aws::Log(platform::Sprintf("GetImages for region: %s", region));
  // A few look-ups at once; each row keeps its place in the table.
  std::vector<std::string> found(kAWSImageCatalog.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < kAWSImageCatalog.size();) {
      found[i] = GetLatestAMI(region, kAWSImageCatalog[i].owner, kAWSImageCatalog[i].pattern);
    }
  };
  // kImageLookups workers share next; each result lands at its catalog index, so rec.names keeps
  // catalog order whatever order the look-ups finish in.
  platform::RunEach(*pool_, kImageLookups, [&](size_t) { work(); });

  aws::ImageRecord rec;
  for (size_t i = 0; i < kAWSImageCatalog.size(); ++i) {
    if (!found[i].empty()) rec.names.push_back(kAWSImageCatalog[i].name);
  }
  aws::Log(platform::Sprintf("GetImages found %d images for %s", rec.names.size(), region));
  if (rec.names.empty()) {
    // Neither remembered nor cached: one failed look-up must not fail every rental of the
    // region until the entry expires.
    return kFallbackImages;
  }
  {
    std::unique_lock lock(cacheMu_);
    // New results merge into the region's existing maps, and the record then takes copies of the
    // full maps, so the stored entry holds everything known for the region.
    auto& amis = cache_.imageAMIs[region];
    auto& arch = cache_.imageArch[region];
    for (size_t i = 0; i < kAWSImageCatalog.size(); ++i) {
      if (found[i].empty()) continue;
      amis[kAWSImageCatalog[i].name] = found[i];
      arch[kAWSImageCatalog[i].name] = kAWSImageCatalog[i].arch;
    }
    cache_.images[region] = rec.names;
    rec.mappings = amis;
    rec.arch = arch;
  }
  if (db_) {
    // Failures to add a name to the catalog or to store the entry are ignored; the names are
    // returned either way.
    for (const auto& n : rec.names) (void)db_->EnsureImageInCatalog(models::kCloudAWS, n, AWSProfile().images);
    (void)db_->SetCache(key, aws::ImageRecordJSON(rec));
  }
  return rec.names;
}

Result<std::string> AWSProvider::GetAMIArchitecture(const std::string& id, const std::string& region) {
  // A malformed id is refused before it becomes an argument.
  if (!aws::LooksLikeID(id, "ami-")) return Fail("invalid image id '" + id + "'");
  CommandOutput r = runner_->Run({"ec2", "describe-images", "--image-ids", id, "--region", region, "--query",
                                  "Images[0].Architecture", "--output", "text"});
  if (!r.ok()) return Fail(*r.error);
  return aws::TextAnswer(r.output);
}

// Strips a trailing " (ARM)" and adds it back only for arm64: "Ubuntu 24.04 LTS (ARM)" with x86_64
// gives "Ubuntu 24.04 LTS". The candidate is accepted if any region's map knows it, and an empty
// string means no twin.
std::string AWSProvider::findEquivalentImage(const std::string& name, const std::string& arch) {
  constexpr std::string_view kSuffix = " (ARM)";
  std::string base = name;
  if (base.ends_with(kSuffix)) base.resize(base.size() - kSuffix.size());
  const std::string candidate = arch == "arm64" ? base + std::string(kSuffix) : base;
  std::shared_lock lock(cacheMu_);
  for (const auto& [region, amis] : cache_.imageAMIs) {
    if (amis.contains(candidate)) return candidate;
  }
  return {};
}

Status AWSProvider::ValidateImage(const std::string& image, const std::string& region) {
  aws::Log(platform::Sprintf("ValidateImage: checking %s in %s", image, region));
  if (!aws::LooksLikeRegion(region)) return Fail("invalid region '" + region + "'");
  std::string id = image;
  auto resolve = [&] {
    std::shared_lock lock(cacheMu_);
    if (auto m = cache_.imageAMIs.find(region); m != cache_.imageAMIs.end()) {
      if (auto it = m->second.find(image); it != m->second.end()) {
        aws::Log(platform::Sprintf("ValidateImage: resolved '%s' to %s", image, it->second));
        id = it->second;
      }
    }
  };
  // A name is first resolved from the cache; only when that fails is GetImages run and the look-up
  // repeated.
  if (!aws::IsAMI(id)) resolve();
  if (!aws::IsAMI(id)) {
    (void)GetImages(region);
    resolve();
  }
  const std::string notFound = platform::Sprintf("AMI '%s' not found in region '%s'", id, region);
  // A name no look-up resolved, or a malformed id, is not worth a tool run.
  if (!aws::LooksLikeID(id, "ami-")) {
    aws::Log(platform::Sprintf("ValidateImage: %s not found in %s: not an image id", id, region));
    return Fail(notFound);
  }
  CommandOutput r = runner_->Run({"ec2", "describe-images", "--image-ids", id, "--region", region, "--output", "json"});
  if (!r.ok()) {
    aws::Log(platform::Sprintf("ValidateImage: %s not found in %s: %s", id, region, r.error->what()));
    return Fail(notFound);
  }
  // An answer whose state cannot be parsed is reported as not found, and any state other than
  // "available" is refused with that state in the message.
  auto state = aws::ParseImageState(r.output);
  if (!state) return Fail(notFound);
  if (*state != "available") return Fail(platform::Sprintf("AMI '%s' is not available (state: %s)", id, *state));
  aws::Log(platform::Sprintf("ValidateImage: %s is available in %s", id, region));
  return {};
}

}  // namespace tarnwig::cloud
