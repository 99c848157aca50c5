/*
 * Lists, creates, deletes, starts and stops GCP instances through gcloud, and fills each box's
 * vCPUs, RAM and monthly cost from offers cached in the database. ListBoxes reads the instance
 * JSON into a recycled box list, attaching one place per region and one shape per machine type and
 * region through CachedShapes; PriceFromCachedOffers later fills what stayed empty once offers are
 * cached. CreateBox checks names and arguments, matches architecture, picks the zone, validates
 * the image, passes the script and SSH key as escaped metadata, then opens one firewall rule per
 * port. Every instance command checks name and zone first.
 */
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/script_file.hpp"
#include "internal/geo/geo.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

void Log(const std::string& text) { ProviderLog("GCP", text); }

// gcloud reads a name such as "--help" as an option, prints its help and exits 0.
[[nodiscard]] Status CheckName(std::string_view what, const std::string& name) {
  if (gcp::ValidResourceName(name)) return {};
  return Fail(fmt::format("invalid {} '{}': use a lower-case letter first, then lower-case letters, digits and "
                          "'-', not ending in '-', at most 63 characters",
                          what, name),
              "invalid_name");
}

// The SSH user comes from SSHUserFor applied to USER; an unset USER is passed as an empty name.
std::string EnvUser() {
  const char* u = std::getenv("USER");
  return gcp::SSHUserFor(u ? u : "");
}

// The size and cost of each machine type in a region, from the cached offers. A listing
// names few machine types and regions: each pair is looked up once.
class CachedShapes {
 public:
  struct Shape {
    std::int64_t vcpu = 0;
    double ramGb = 0;
    double costPerMonth = 0;
  };
  // Holds a reference to db, which must outlive it; each shape found, even an empty one, is kept
  // per type and region pair.
  explicit CachedShapes(db::DB& db) : db_(db) {}

  const Shape& Of(const std::string& type, const std::string& region) {
    auto key = std::pair(type, region);
    // A pair seen before, found or not, is not looked up again.
    if (auto known = shapes_.find(key); known != shapes_.end()) return known->second;
    Shape s;
    // A machine type has one shape everywhere but a price per region: until the box's
    // own region is cached its cost stays unknown rather than another region's.
    auto own = db_.GetOfferBySKUInRegion(models::kCloudGCP, type, region);
    // Size comes from the region's own offer, else any cached offer of the type: a type cached
    // only elsewhere gets vCPUs and RAM but a cost of 0.
    if (auto offer = own ? own : db_.GetOfferBySKU(models::kCloudGCP, type)) {
      s.vcpu = offer->VCPU;
      s.ramGb = offer->RAMGb;
    }
    // Monthly cost is the hourly price times kHoursPerMonth, only when the own region's offer has
    // a positive price.
    if (own && own->PricePerHour > 0) s.costPerMonth = own->PricePerHour * kHoursPerMonth;
    // The reference returned stays valid for this object's life, since map nodes do not move on
    // later inserts.
    return shapes_.emplace(std::move(key), s).first->second;
  }

 private:
  db::DB& db_;
  std::map<std::pair<std::string, std::string>, Shape> shapes_;
};

}  // namespace

Result<std::vector<models::Box>> GCPProvider::ListBoxes(const std::string& projectID) {
  // A given project id replaces the stored one under the lock before the run, so withProject adds
  // it; an empty one keeps the current project.
  if (!projectID.empty()) {
    std::unique_lock lock(cacheMu_);
    projectID_ = projectID;
  }
  CommandOutput r = runner_->Run(withProject({"compute", "instances", "list", "--format=json"}));
  if (!r.ok()) return Wrapped("failed to list instances", *r.error);
  // An aggregated list that failed for some zones still exits 0 with "[]" and warns on
  // stderr: reporting it as empty would drop every box.
  if (std::string reason = gcp::PartialListFailure(r.stderrText); !reason.empty()) {
    return Wrapped("failed to list instances", Error(reason, "partial_list"));
  }
  auto instances = gcp::ParseInstances(r.output);
  platform::RecycleOutput(std::move(r.output));  // megabytes for a large project: the next listing reads into them
  if (!instances) return Wrapped("failed to parse instances", instances.error());
  authenticated_.Set(true);  // a whole listing proves the sign-in
  const std::string sshUser = EnvUser();
  // One place per region, looked up or guessed once per listing.
  std::map<std::string, geo::Place> places;
  std::optional<CachedShapes> shapes;
  // Without a database boxes keep zero size and cost; PriceFromCachedOffers then does nothing
  // either.
  if (db_) shapes.emplace(*db_);
  // Room for as many boxes as instances, reused from a recycled list when that is large enough.
  std::vector<models::Box> boxes = TakeBoxList(instances->size());
  for (auto& in : *instances) {
    models::Box b;
    b.ID = std::move(in.id);
    b.Name = std::move(in.name);
    // The zone is kept as ResourceGroup, and the region derived from it keys both the place and
    // the shape.
    b.ResourceGroup = in.zone;
    b.Cloud = models::kCloudGCP;
    const std::string region = gcp::zoneToRegion(in.zone);
    auto place = places.find(region);
    if (place == places.end()) {
      place = places.emplace(region, geo::GetOrGuess(db_.get(), models::kCloudGCP, region, region)).first;
    }
    // The region string serves as both its ID and its name.
    b.Region = {region, models::kCloudGCP, region, place->second.City, place->second.Latitude, place->second.Longitude};
    gcp::StateOf(in.status, b.State, b.PowerState);
    b.PublicIP = std::move(in.natIP);
    b.SSHUser = sshUser;
    b.OSName = std::move(in.osName);
    b.OSFamily = std::move(in.osFamily);
    b.VMSize = std::move(in.machineType);
    if (shapes && !b.VMSize.empty()) {
      const CachedShapes::Shape& shape = shapes->Of(b.VMSize, region);
      b.VCPU = shape.vcpu;
      b.RAMGb = shape.ramGb;
      // The cost is set only when known, so an unpriced box keeps its default.
      if (shape.costPerMonth > 0) b.CostPerMonth = shape.costPerMonth;
    }
    boxes.push_back(std::move(b));
  }
  return boxes;
}

// Fills only what a box lacks: boxes of other clouds, without a machine type or already complete
// are skipped, and fill writes a field only while it is 0 or less and the cached value is
// positive. A box with 2 vCPUs and cost 0 whose region's offer now costs 0.05 an hour gets 0.05 ×
// kHoursPerMonth; its vCPUs stay.
bool GCPProvider::PriceFromCachedOffers(std::vector<models::Box>& boxes) {
  if (!db_) return false;
  CachedShapes shapes(*db_);
  bool changed = false;
  for (auto& b : boxes) {
    if (b.Cloud != models::kCloudGCP || b.VMSize.empty()) continue;
    if (b.VCPU > 0 && b.RAMGb > 0 && b.CostPerMonth > 0) continue;
    const CachedShapes::Shape& shape = shapes.Of(b.VMSize, b.Region.ID);
    auto fill = [&changed](auto& field, auto value) {
      if (field > 0 || value <= 0) return;
      field = value;
      changed = true;
    };
    fill(b.VCPU, shape.vcpu);
    fill(b.RAMGb, shape.ramGb);
    fill(b.CostPerMonth, shape.costPerMonth);
  }
  return changed;
}

// Returns the id gcloud reports for the made instance.
Result<std::string> GCPProvider::CreateBox(const std::string& name, const std::string&, const std::string& region,
                                           const std::string& machineType, const std::string& image,
                                           const std::string& script, const std::vector<int>& ports) {
  if (auto ok = CheckName("box name", name); !ok) return std::unexpected(ok.error());
  if (auto ok = CheckArgValue("machine type", machineType); !ok) return std::unexpected(ok.error());
  if (auto ok = CheckArgValue("image family", image); !ok) return std::unexpected(ok.error());
  // An ARM type needs an ARM image and an x86 type an x86 one; either mismatch fails before any
  // gcloud run.
  const bool armType = gcp::IsARMMachineType(machineType);
  const bool armImage = gcp::IsARMImage(image);
  if (armType && !armImage) {
    Log(platform::Sprintf("Architecture mismatch: ARM instance %s with x86 image %s", machineType, image));
    return Fail(platform::Sprintf("architecture mismatch: ARM instance type '%s' requires ARM image (got '%s')",
                                  machineType, image));
  }
  if (!armType && armImage) {
    Log(platform::Sprintf("Architecture mismatch: x86 instance %s with ARM image %s", machineType, image));
    return Fail(platform::Sprintf("architecture mismatch: x86 instance type '%s' requires x86 image (got '%s')",
                                  machineType, image));
  }
  // Not every region has an "-a" zone: create where the offers' machine types came from.
  auto zone = zoneForRegion(region);
  if (!zone) return Fail(zone.error());
  // The zone becomes an argument too, so it gets the same check as a name.
  if (auto ok = CheckName("zone", *zone); !ok) return std::unexpected(ok.error());
  Log(platform::Sprintf("CreateBox name=%s zone=%s type=%s image=%s hasScript=%s ports=%s", name, *zone, machineType,
                        image, script.empty() ? "false" : "true", PortList(ports)));
  if (auto ok = ValidateImage(image, region); !ok) {
    Log(platform::Sprintf("Image validation failed: %s", ok.error().what()));
    return Wrapped("image validation failed", ok.error());
  }

  // A network tag made from the box name; it is added only when ports are asked for, and the
  // firewall rules below target it.
  const std::string tag = platform::Sprintf(kGCPNetworkTagFormat, name);
  std::vector<std::string> args = {"compute",        "instances", "create",          name,
                                   "--zone",         *zone,       "--machine-type",  machineType,
                                   "--image-family", image,       "--image-project", gcp::ImageProject(image)};
  if (!ports.empty()) args.insert(args.end(), {"--tags", tag});
  // Metadata flags are dictionaries split at commas: every value carries a delimiter
  // escape, so a comma in a path or key comment cannot add an entry.
  std::optional<TempScriptFile> scriptFile;
  if (!script.empty()) {
    // The script is written to a temporary file and its path passed; scriptFile is held until the
    // function returns, after the create run.
    auto file = TempScriptFile::Create(script);
    if (!file) return Fail(file.error());
    scriptFile.emplace(std::move(*file));
    std::string value = gcp::EscapeDictValue("startup-script=" + scriptFile->path());
    if (value.empty()) return Fail("failed to pass the script file: its path holds every delimiter");
    args.insert(args.end(), {"--metadata-from-file", value});
  }
  std::string key;
  {
    // Shared lock, as SetSSHKey writes the key under the exclusive lock.
    std::shared_lock lock(cacheMu_);
    key = std::string(platform::Trim(sshPublicKey_));
  }
  if (auto nl = key.find_first_of("\r\n"); nl != std::string::npos) key.resize(nl);  // one key line only
  if (!key.empty()) {
    std::string value = gcp::EscapeDictValue(platform::Sprintf("ssh-keys=%s:%s", EnvUser(), key));
    if (value.empty()) return Fail("failed to pass the SSH key: it holds every delimiter");
    args.insert(args.end(), {"--metadata", value});
  }
  args.push_back("--format=json");  // the made instance, with the ID its listing gives it
  CommandOutput r = runner_->Run(withProject(std::move(args)));
  if (!r.ok()) return Wrapped("failed to create instance", *r.error);
  // The id is read from the JSON printed for the made instance.
  std::string id = gcp::CreatedInstanceID(r.output);

  if (!ports.empty()) {
    Log(platform::Sprintf("Creating firewall rules for ports: %s", PortList(ports)));
    // One rule per port, allowing TCP from any address to boxes with the tag; a failed rule is
    // only logged, and the box is still reported as made.
    for (int port : ports) {
      CommandOutput rule = runner_->Run(withProject(
          {"compute", "firewall-rules", "create", platform::Sprintf(kGCPFirewallRuleFormat, name, port), "--direction",
           "INGRESS", "--action", "ALLOW", "--rules", platform::Sprintf("tcp:%d", port), "--source-ranges", "0.0.0.0/0",
           "--target-tags", tag, "--description", platform::Sprintf(kGCPFirewallRuleDescriptionFormat, port, name)}));
      if (!rule.ok()) {
        Log(platform::Sprintf("Warning: failed to create firewall rule for port %d: %s", port, rule.error->what()));
      }
    }
  }
  return id;
}

// Shared by delete, start and stop: an empty zone fails before the name checks, then `compute
// instances VERB NAME --zone ZONE`, plus --quiet when asked, runs in the set project.
Status GCPProvider::runInstanceCommand(const char* verb, const std::string& name, const std::string& zone, bool quiet,
                                       const char* errorText) {
  if (zone.empty()) return Fail("missing zone");
  if (auto ok = CheckName("box name", name); !ok) return ok;
  if (auto ok = CheckName("zone", zone); !ok) return ok;
  std::vector<std::string> args = {"compute", "instances", verb, name, "--zone", zone};
  if (quiet) args.push_back("--quiet");
  CommandOutput r = runner_->Run(withProject(std::move(args)));
  if (!r.ok()) return Wrapped(errorText, *r.error);
  return {};
}

Status GCPProvider::DeleteBox(const std::string& name, const std::string& zone) {
  // Quiet so gcloud does not stop to ask for confirmation.
  return runInstanceCommand("delete", name, zone, true, "failed to delete instance");
}

Status GCPProvider::PowerOn(const std::string& name, const std::string& zone) {
  return runInstanceCommand("start", name, zone, false, "failed to start instance");
}

Status GCPProvider::PowerOff(const std::string& name, const std::string& zone) {
  return runInstanceCommand("stop", name, zone, false, "failed to stop instance");
}

}  // namespace tarnwig::cloud
