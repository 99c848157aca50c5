/*
 * Lists, creates, starts, stops and terminates EC2 instances by running the aws tool through
 * runner_, and keeps each region's last listing in cache_ under cacheMu_. ListBoxes takes the
 * region list from the tool or falls back to a built-in one, then lists regions on pool_ through
 * listBoxesInRegion. That method fetches instance-type specs, image names and login users
 * concurrently before building boxes. The answers replace cache_.listed per region, and regions
 * that failed or were not asked contribute their last listing instead. DeleteBoxByID records ids
 * in cache_.deleted so listings already under way drop them. CreateBox validates its arguments,
 * resolves an image name to an AMI of the instance type's architecture, and ensures a key pair and
 * security group before run-instances.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_internal.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/script_file.hpp"
#include "internal/cloud/tool_run.hpp"

namespace tarnwig::cloud {
namespace {

// Used only when describe-regions fails or cannot be parsed; regions outside this list then keep
// their cached boxes rather than being dropped.
const std::vector<std::string> kListRegions = {"us-east-1", "us-west-2", "eu-west-1", "ap-southeast-1",
                                               "ap-northeast-1"};

// Accepts a non-empty string of lowercase letters, digits, dots and dashes that does not start
// with '-', which the tool would read as an option: "t3.micro" passes, "T3.micro" and "--x" fail.
bool LooksLikeType(const std::string& t) {
  return !t.empty() && t.front() != '-' && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace

Result<std::vector<models::Box>> AWSProvider::ListBoxes(const std::string&) {
  aws::Log("ListBoxes starting - querying all regions");
  // Every region's run shares the listing's room in the log.
  ListingLog logged([](std::string_view line) { aws::Log(line); });
  // Before every run of this listing: a box kept from it is older than any change after.
  const RunMark listing = BeginRunMark();
  std::vector<std::string> regions = kListRegions;
  // Stays true while the built-in list is used; it decides below whether cached regions missing
  // from the list are kept or erased.
  bool builtIn = true;
  CommandOutput r = runner_->Run({"ec2", "describe-regions", "--query", "Regions[*].RegionName", "--output", "json"});
  if (!r.ok()) {
    aws::Log(platform::Sprintf("Failed to list regions: %s", r.error->what()));
  } else if (auto names = aws::ParseStringList(r.output); names) {
    regions = std::move(*names);
    builtIn = false;
  }
  aws::Log(platform::Sprintf("Querying %d regions for instances", regions.size()));

  std::mutex resultMu;
  std::vector<std::pair<std::string, std::vector<models::Box>>> answered;  // in the order they finished
  std::set<std::string> failed;
  std::optional<Error> firstError;
  // Shared work counter: each fetch_add claims the next unclaimed index, so every region is listed
  // by exactly one worker.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < regions.size();) {
      const std::string& region = regions[i];
      auto boxes = listBoxesInRegion(region);
      std::lock_guard lock(resultMu);
      if (!boxes) {
        aws::Log(platform::Sprintf("Error listing instances in %s: %s", region, boxes.error().what()));
        // Only the first failure is kept; it becomes the wrapped error when no region answered.
        if (!firstError) firstError = boxes.error();
        failed.insert(region);
        continue;
      }
      if (!boxes->empty()) aws::Log(platform::Sprintf("Found %d instances in %s", boxes->size(), region));
      answered.emplace_back(region, std::move(*boxes));
    }
  };
  // At most kRegionSlots regions at once: each slot takes the next region when it is free.
  platform::RunEach(*pool_, std::min<size_t>(kRegionSlots, regions.size()), [&](size_t) {
    ListingLog::On on(logged);
    work();
  });

  // A refresh needs a complete list or an error: an empty answer would wipe every row.
  if (answered.empty() && !failed.empty()) return Wrapped("failed to list instances", *firstError);

  std::vector<models::Box> result;
  std::vector<std::pair<std::string, size_t>> standIns;  // logged once the lock is free
  {
    // The refresh replaces every row of the cloud with this answer, so a region that did
    // not answer now (it failed, or the built-in list left it out) stands on the boxes it
    // last listed; a region list from the tool is complete, and a region it lacks is gone.
    std::unique_lock lock(cacheMu_);
    auto& listed = cache_.listed;
    // The lists the answers replace give their room to the answer.
    size_t fresh = 0;
    for (const auto& [region, boxes] : answered) {
      fresh += boxes.size();
      // The replaced list's storage is handed to RecycleBoxList before being overwritten.
      if (auto it = listed.find(region); it != listed.end()) RecycleBoxList(std::move(it->second));
    }
    result = TakeBoxList(fresh);
    for (auto& [region, boxes] : answered) {
      // The returned result holds the region's whole answer; only the cached copy drops ids
      // deleted during this run.
      result.insert(result.end(), boxes.begin(), boxes.end());
      std::erase_if(boxes, [&](const models::Box& b) { return cache_.deleted.contains(b.ID); });
      if (boxes.empty()) {
        listed.erase(region);
      } else {
        // Kept as this listing's answer: whoever merges it later knows what it predates.
        for (auto& b : boxes) b.ListedAt = listing;
        listed[region] = std::move(boxes);
      }
    }
    // For example, with the tool's list lacking "sa-east-1", a cached entry for it is erased; with
    // the built-in list it is kept and its boxes are returned.
    const std::set<std::string> asked(regions.begin(), regions.end());
    for (auto it = listed.begin(); it != listed.end();) {
      const bool wasAsked = asked.contains(it->first);
      if (!wasAsked && !builtIn) {
        it = listed.erase(it);
        continue;
      }
      if (!wasAsked || failed.contains(it->first)) {
        standIns.emplace_back(it->first, it->second.size());
        result.insert(result.end(), it->second.begin(), it->second.end());
      }
      ++it;
    }
  }
  // Logged after the lock is released, so cacheMu_ is not held during logging.
  for (const auto& [region, n] : standIns) {
    aws::Log(platform::Sprintf("Keeping %d instances last listed in %s", n, region));
  }
  aws::Log(platform::Sprintf("ListBoxes complete: found %d total instances", result.size()));
  return result;
}

Result<std::vector<models::Box>> AWSProvider::listBoxesInRegion(const std::string& region) {
  // The region is validated before it becomes an argument to the tool.
  if (!aws::LooksLikeRegion(region)) return Fail("invalid region '" + region + "'");
  CommandOutput r = runner_->Run(
      {"ec2", "describe-instances", "--region", region, "--query", aws::kInstancesQuery, "--output", "json"});
  if (!r.ok()) return Fail(*r.error);
  auto rows = aws::ParseInstances(r.output);
  platform::RecycleOutput(std::move(r.output));  // megabytes for a large region: the next answer reads into them
  if (!rows) return Fail(rows.error());
  authenticated_.Set(true);  // a region's whole listing proves the sign-in
  // An empty region skips the price, spec, name and user look-ups altogether.
  if (rows->empty()) return std::vector<models::Box>{};

  auto prices = fetchPrices(region);
  // Each list is deduplicated through its set and keeps first-seen order; malformed types and
  // image ids are left out so they never become arguments.
  std::vector<std::string> types, ids, marked;
  std::set<std::string> seenTypes, seenIDs, seenMarked;
  for (const auto& row : *rows) {
    if (LooksLikeType(row.InstanceType) && seenTypes.insert(row.InstanceType).second) types.push_back(row.InstanceType);
    if (aws::LooksLikeID(row.ImageId, "ami-") && seenIDs.insert(row.ImageId).second) ids.push_back(row.ImageId);
    // Only listed boxes need a user: a terminated one is left out below.
    if (row.ManagedBy == kManagedByValue && aws::MapState(row.State) && aws::LooksLikeID(row.ImageId, "ami-") &&
        seenMarked.insert(row.ImageId).second) {
      marked.push_back(row.ImageId);
    }
  }
  // The sizes, the image names and the login users of marked boxes do not depend on one
  // another: each a tool run of its own, they run at once rather than one after another.
  std::map<std::string, aws::InstanceSpec> specs;
  std::map<std::string, std::string> names;
  std::vector<std::string> markedUsers(marked.size());
  // Task 0 fetches specs, task 1 fetches names, and each later task fetches one marked image's
  // user; with 3 marked images there are 5 tasks filling markedUsers[0..2]. Each task writes only
  // its own variable or slot, so no lock is taken.
  platform::RunEach(*pool_, 2 + marked.size(), [&](size_t i) {
    if (i == 0) {
      specs = fetchInstanceTypeSpecs(region, types);
    } else if (i == 1) {
      names = GetImageNamesForIDs(region, ids);
    } else {
      markedUsers[i - 2] = detectSSHUser(marked[i - 2], region);
    }
  });
  // Maps an image id to its slot by its position in marked, e.g. the second marked id reads
  // markedUsers[1].
  auto markedUser = [&](const std::string& imageID) {
    auto at = std::find(marked.begin(), marked.end(), imageID);
    return markedUsers[static_cast<size_t>(at - marked.begin())];
  };

  std::vector<models::Box> boxes = TakeBoxList(rows->size());
  for (const auto& row : *rows) {
    // Rows whose state MapState does not accept are left out of the listing.
    if (!aws::MapState(row.State)) continue;
    std::string osName;
    if (auto it = names.find(row.ImageId); it != names.end()) osName = it->second;
    std::string user;
    if (row.ManagedBy == kManagedByValue) {
      // A managed row with a malformed image id falls back to "ec2-user".
      user = aws::LooksLikeID(row.ImageId, "ami-") ? markedUser(row.ImageId) : "ec2-user";
    } else if (!row.ImageId.empty() && db_ && !osName.empty()) {
      user = db::DetectSSHUserFromImageName(osName);
    }
    boxes.push_back(aws::InstanceToBox(row, region, specs, *prices, osName, user));
  }
  return boxes;
}

std::map<std::string, aws::InstanceSpec> AWSProvider::fetchInstanceTypeSpecs(const std::string& region,
                                                                             const std::vector<std::string>& types) {
  std::map<std::string, aws::InstanceSpec> out;
  // At most 50 types go into one call: 120 types give calls of 50, 50 and 20. A batch that fails
  // or cannot be parsed is skipped, so its types simply have no spec; merge keeps any key already
  // present.
  constexpr size_t kBatch = 50;
  for (size_t at = 0; at < types.size(); at += kBatch) {
    std::vector<std::string> args = {
        "ec2",     "describe-instance-types", "--region",        region, "--output", "json",
        "--query", aws::kTypeSpecsQuery,      "--instance-types"};
    args.insert(args.end(), types.begin() + at, types.begin() + std::min(types.size(), at + kBatch));
    CommandOutput r = runner_->Run(args);
    if (!r.ok()) continue;
    auto specs = aws::ParseTypeSpecs(r.output);
    if (!specs) continue;
    out.merge(*specs);
  }
  return out;
}

// Names already in cache_.imageNames are answered under a shared lock; only the missing non-empty
// ids go to a single describe-images call. On failure the cached part is returned, and ids the
// answer lacks stay uncached and are asked again next time.
std::map<std::string, std::string> AWSProvider::GetImageNamesForIDs(const std::string& region,
                                                                    const std::vector<std::string>& ids) {
  std::map<std::string, std::string> out;
  if (ids.empty()) return out;
  std::vector<std::string> missing;
  {
    std::shared_lock lock(cacheMu_);
    auto known = cache_.imageNames.find(region);
    for (const auto& id : ids) {
      if (id.empty()) continue;
      if (known != cache_.imageNames.end()) {
        if (auto it = known->second.find(id); it != known->second.end()) {
          out[id] = it->second;
          continue;
        }
      }
      missing.push_back(id);
    }
  }
  if (missing.empty()) return out;
  std::vector<std::string> args = {"ec2", "describe-images", "--region", region, "--image-ids"};
  args.insert(args.end(), missing.begin(), missing.end());
  args.insert(args.end(), {"--output", "json", "--query", aws::kImageNamesQuery});
  CommandOutput r = runner_->Run(args);
  if (!r.ok()) {
    aws::Log(platform::Sprintf("DescribeImages failed for %s: %s", region, r.error->what()));
    return out;
  }
  auto rows = aws::ParseImageNames(r.output);
  if (!rows) {
    aws::Log(platform::Sprintf("Failed to parse image names: %s", rows.error().what()));
    return out;
  }
  // The exclusive lock is taken only after the tool run, so other readers are not blocked while it
  // runs.
  std::unique_lock lock(cacheMu_);
  auto& known = cache_.imageNames[region];
  for (auto& [id, name] : *rows) {
    known[id] = name;
    out[id] = name;
  }
  return out;
}

// A failed look-up yields "ec2-user"; otherwise the image name is mapped to a user by the
// database's rule when present, else by aws::SSHUserFromImageName.
std::string AWSProvider::detectSSHUser(const std::string& imageID, const std::string& region) {
  CommandOutput r = runner_->Run({"ec2", "describe-images", "--image-ids", imageID, "--region", region, "--query",
                                  "Images[0].Name", "--output", "text"});
  if (!r.ok()) return "ec2-user";
  std::string name = aws::TextAnswer(r.output);
  if (db_) return db::DetectSSHUserFromImageName(name);
  return aws::SSHUserFromImageName(name);
}

Status AWSProvider::runInstanceCommand(const char* what, const char* verb, const std::string& id,
                                       const std::string& zone) {
  // `what` labels the log line and `verb` is the ec2 subcommand run on the single instance.
  aws::Log(platform::Sprintf("%s: id=%s", what, id));
  // Only a real instance id and region reach the tool: a placeholder row's id never does.
  if (!aws::LooksLikeID(id, "i-")) return Fail("invalid instance id '" + id + "'");
  // The region is taken from the zone and validated before reaching the tool.
  const std::string region = aws::RegionFromZone(zone);
  if (!aws::LooksLikeRegion(region)) return Fail("cannot tell the region of zone '" + zone + "'");
  CommandOutput r = runner_->Run({"ec2", verb, "--instance-ids", id, "--region", region});
  if (!r.ok()) return Fail(*r.error);
  return {};
}

Status AWSProvider::DeleteBoxByID(const std::string& instanceID, const std::string& zone) {
  Status st = runInstanceCommand("DeleteBoxByID", "terminate-instances", instanceID, zone);
  // The cache is touched only after the tool reports the termination succeeded.
  if (!st) return st;
  // Ids are never reused: remembered for the run, so that a listing already under way
  // does not keep the box for a region that fails later.
  std::unique_lock lock(cacheMu_);
  cache_.deleted.insert(instanceID);
  for (auto& [region, boxes] : cache_.listed) {
    std::erase_if(boxes, [&](const models::Box& b) { return b.ID == instanceID; });
  }
  // Regions left without boxes are removed, as ListBoxes does, so no empty list is kept.
  std::erase_if(cache_.listed, [](const auto& entry) { return entry.second.empty(); });
  return st;
}

Status AWSProvider::PowerOnByID(const std::string& instanceID, const std::string& zone) {
  return runInstanceCommand("PowerOnByID", "start-instances", instanceID, zone);
}

Status AWSProvider::PowerOffByID(const std::string& instanceID, const std::string& zone) {
  return runInstanceCommand("PowerOffByID", "stop-instances", instanceID, zone);
}

// The second parameter is unused.
Result<std::string> AWSProvider::CreateBox(const std::string& name, const std::string&, const std::string& region,
                                           const std::string& size, const std::string& image, const std::string& script,
                                           const std::vector<int>& ports) {
  aws::Log(platform::Sprintf("CreateBox starting: name=%s, region=%s, type=%s, image=%s, hasScript=%s, ports=%s", name,
                             region, size, image, script.empty() ? "false" : "true", PortList(ports)));
  if (!aws::LooksLikeRegion(region)) return Fail("invalid region '" + region + "'");
  if (!LooksLikeType(size)) return Fail("invalid instance type '" + size + "'");
  if (image.empty() || image.front() == '-') return Fail("invalid image '" + image + "'");
  // Every requested port must be within 1..65535 before anything is run.
  for (int p : ports) {
    if (p < 1 || p > 65535) return Fail(fmt::format("invalid port {}", p));
  }
  const bool arm = aws::IsARMType(size);
  aws::Log(platform::Sprintf("Instance type %s isARM=%s", size, arm ? "true" : "false"));

  std::string img = image;
  // A catalog name rather than an AMI id: GetImages fills this region's name-to-architecture and
  // name-to-AMI maps, and an unknown architecture counts as x86_64. For example, "Debian 12" with
  // an arm64 type is switched to "Debian 12 (ARM)" when that name is known, then mapped to its AMI
  // id.
  if (!aws::IsAMI(img)) {
    (void)GetImages(region);
    std::string arch;
    {
      std::shared_lock lock(cacheMu_);
      if (auto m = cache_.imageArch.find(region); m != cache_.imageArch.end()) {
        if (auto it = m->second.find(img); it != m->second.end()) arch = it->second;
      }
    }
    if (arch.empty()) arch = "x86_64";
    if (arm != (arch == "arm64")) {
      const char* want = arm ? "arm64" : "x86_64";
      if (std::string twin = findEquivalentImage(img, want); !twin.empty()) {
        aws::Log(platform::Sprintf("Auto-correcting image: %s -> %s (need %s)", img, twin, want));
        img = twin;
      }
    }
    std::shared_lock lock(cacheMu_);
    if (auto m = cache_.imageAMIs.find(region); m != cache_.imageAMIs.end()) {
      if (auto it = m->second.find(img); it != m->second.end()) {
        aws::Log(platform::Sprintf("Resolved '%s' to %s", img, it->second));
        img = it->second;
      }
    }
  }
  // Only arm64 types are checked against the AMI's architecture; a failed look-up only logs and
  // creation continues.
  if (aws::IsAMI(img) && arm) {
    auto arch = GetAMIArchitecture(img, region);
    if (!arch) {
      aws::Log(platform::Sprintf("Warning: failed to validate AMI architecture: %s", arch.error().what()));
    } else if (*arch != "arm64") {
      return Fail(
          platform::Sprintf("architecture mismatch: instance %s requires arm64, but AMI %s is %s", size, img, *arch));
    } else {
      aws::Log(platform::Sprintf("Validated architecture: %s matches instance %s", *arch, size));
    }
  }
  if (auto ok = ValidateImage(img, region); !ok) {
    aws::Log(platform::Sprintf("Image validation failed: %s", ok.error().what()));
    return Wrapped("image validation failed", ok.error());
  }
  auto keyName = EnsureKeyPair(region);
  if (!keyName) return Fail(keyName.error());
  auto group = EnsureSecurityGroup(region, ports);
  if (!group) return Fail(group.error());

  std::vector<std::string> args = {"ec2",
                                   "run-instances",
                                   "--image-id",
                                   img,
                                   "--instance-type",
                                   size,
                                   "--key-name",
                                   *keyName,
                                   "--security-group-ids",
                                   *group,
                                   "--region",
                                   region,
                                   "--count",
                                   "1",
                                   "--tag-specifications",
                                   aws::TagSpecificationsJSON(name),
                                   "--output",
                                   "json"};
  std::optional<TempScriptFile> scriptFile;
  if (!script.empty()) {
    auto file = TempScriptFile::Create(script);
    if (!file) return Fail(file.error());
    scriptFile.emplace(std::move(*file));
    args.insert(args.end(), {"--user-data", "file://" + scriptFile->path()});
  }
  aws::Log("Starting ec2 run-instances...");
  CommandOutput r = runner_->Run(args);
  if (!r.ok()) {
    aws::Log(platform::Sprintf("ec2 run-instances FAILED: %s", r.error->what()));
    return Wrapped("failed to create instance", *r.error);
  }
  // An answer without an instance id still returns success, with an empty id.
  std::string id = aws::ParseFirstInstanceID(r.output);
  if (!id.empty()) aws::Log(platform::Sprintf("Instance created: %s", id));
  aws::Log(platform::Sprintf("CreateBox success: %s", name));
  return id;
}

Result<std::string> AWSProvider::EnsureSecurityGroup(const std::string& region, const std::vector<int>& ports) {
  auto open = [&](const std::string& id, int port) {
    (void)runner_->Run({"ec2", "authorize-security-group-ingress", "--group-id", id, "--protocol", "tcp", "--port",
                        std::to_string(port), "--cidr", "0.0.0.0/0", "--region", region});
  };
  CommandOutput r = runner_->Run(
      {"ec2", "describe-security-groups", "--group-names", kAWSSecurityGroup, "--region", region, "--output", "json"});
  if (r.ok()) {
    // A found id that does not look like "sg-..." is ignored and a new group is created instead.
    if (auto id = aws::ParseFirstGroupID(r.output); id && aws::LooksLikeID(*id, "sg-")) {
      for (int p : ports) open(*id, p);
      return *id;
    }
  }
  aws::Log(platform::Sprintf("Creating security group %s", kAWSSecurityGroup));
  CommandOutput c = runner_->Run({"ec2", "create-security-group", "--group-name", kAWSSecurityGroup, "--description",
                                  kAWSSecurityGroupDescription, "--region", region, "--output", "json"});
  if (!c.ok()) return Wrapped("failed to create security group", *c.error);
  auto id = aws::ParseCreatedGroupID(c.output);
  if (!id) return Wrapped("failed to parse security group", id.error());
  if (!aws::LooksLikeID(*id, "sg-")) return Fail("failed to parse security group: not a group id '" + *id + "'");
  open(*id, 22);
  for (int p : ports) open(*id, p);
  return *id;
}

}  // namespace tarnwig::cloud
