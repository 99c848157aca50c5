/*
 * Lists, creates, resizes, powers and deletes Azure VMs by running az through the adapter's
 * runner, logging each step to the Azure log. A listing parses the VM list, prices each box from
 * offers in the answer cache through CachedOfferIndex, then markGroups sets whether each box's
 * resource group carries the ManagedBy mark, asking `group list` only when a group is unknown or
 * being deleted. DeleteBox records each accepted group deletion in cache_.deleting with a run
 * mark; settleDeletions hides that group's VMs until a group list begun later shows the deletion
 * settled, and ensureResourceGroup refuses to put a new box there. All of this shared state is
 * read and written under cacheMu_.
 */
#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/cloud/azure/azure_parse.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/cloud/script_file.hpp"
#include "internal/platform/base64.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

std::string AzureGroupOf(const models::Box& b) {
  // A box with no resource group of its own is taken to live in the default group.
  return b.ResourceGroup.empty() ? kDefaultAzureResourceGroup : b.ResourceGroup;
}

bool AzureDeletesGroup(const models::Box& b) { return b.ResourceGroupMarked; }
namespace {

std::string PortList(const std::vector<int>& ports) {
  // Used only in log lines: ports {22, 80} give "[22 80]", an empty list gives "[]".
  std::string s = "[";
  for (size_t i = 0; i < ports.size(); ++i) s += (i ? " " : "") + std::to_string(ports[i]);
  return s + "]";
}

const char* YesNo(bool b) { return b ? "true" : "false"; }

// The rule for a new box's name; a listed VM's name is only checked as an argument, since
// the provider allows more ("app.eu").
[[nodiscard]] Status CheckNewName(const std::string& name) {
  return CheckBoxName(name, ValidAzureBoxName,
                      "use letters, digits and '-', starting with a letter or digit, at most 64 characters");
}

bool IsASCII(std::string_view text) {
  // An empty script also counts as ASCII, but CreateBox only calls CustomDataFor for a non-empty
  // one.
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// az reads the --custom-data file as UTF-8 text and sends it Latin-1 encoded: a character
// beyond Latin-1 fails the creation, any other non-ASCII one arrives as a different byte,
// and a leading byte-order mark is dropped. Such a script travels inside an ASCII shell
// script that writes its exact bytes next to itself and runs them; an ASCII script is
// passed as it is.
std::string CustomDataFor(const std::string& script) {
  if (IsASCII(script)) return script;
  // The heredoc delimiter is quoted, so the shell expands nothing inside it; base64 text uses only
  // letters, digits, '+', '/' and '=', so it cannot end the heredoc early. If mktemp or the decode
  // fails, the wrapper removes any partial file and exits 1.
  std::string out =
      "#!/bin/sh\n"
      "# The set-up script, base64-encoded so that every byte of it arrives as written.\n"
      "script=$(mktemp \"$(dirname \"$0\")/tarnwig-setup.XXXXXX\") || exit 1\n"
      "base64 -d >\"$script\" <<'TARNWIG_SCRIPT_END' || { rm -f \"$script\"; exit 1; }\n";
  const std::string encoded = platform::Base64Encode(script);
  constexpr std::size_t kLine = 76;
  // The encoding is cut into 76-character lines and append clamps the last one: 100 encoded
  // characters give lines of 76 and 24.
  for (std::size_t i = 0; i < encoded.size(); i += kLine) out.append(encoded, i, kLine).push_back('\n');
  // The wrapper removes the decoded file and exits with the script's own status, so whatever runs
  // the wrapper sees the same result the script gave.
  out +=
      "TARNWIG_SCRIPT_END\n"
      "chmod 700 \"$script\" && \"$script\"\n"
      "status=$?\n"
      "rm -f \"$script\"\n"
      "exit $status\n";
  return out;
}

// The cached offers of every location, read from the answer cache once per listing and
// scanned per location only when a VM there asks, keeping only the sizes the VMs have.
class CachedOfferIndex {
 public:
  CachedOfferIndex(db::DB* db, std::set<std::string> wanted) : wanted_(std::move(wanted)) {
    // With no database or no wanted size, the index stays empty and every Find returns nothing.
    if (!db || wanted_.empty()) return;
    const std::string prefix = std::string(models::kCloudAzure) + ":offers:";
    for (auto& [key, value] : db->GetAllOfferCaches().values) {
      // Keys are matched case-insensitively against the cloud name plus ":offers:"; the rest of
      // the key, lower-cased, becomes the location, and the cached text is moved out of the
      // returned map.
      if (platform::Lower(key).starts_with(prefix)) raw_[platform::Lower(key.substr(prefix.size()))] = std::move(value);
    }
  }

  // The VM's own location first (another location's price would be the wrong cost), then
  // any other.
  std::optional<models::Offer> Find(const std::string& size, const std::string& location) {
    // Sizes are compared trimmed and lower-cased, the same form the callers put into wanted_.
    const std::string sku = platform::Lower(platform::Trim(size));
    if (sku.empty() || raw_.empty()) return std::nullopt;
    const std::string own = platform::Lower(location);
    if (auto o = findIn(own, sku)) return o;
    // The other locations are tried in the map's alphabetical order, so the first one that holds
    // the size supplies the offer.
    for (const auto& [loc, _] : raw_) {
      if (loc == own) continue;
      if (auto o = findIn(loc, sku)) return o;
    }
    return std::nullopt;
  }

 private:
  std::optional<models::Offer> findIn(const std::string& loc, const std::string& sku) {
    // Each location's text is scanned at most once per index, and only for the wanted sizes. A
    // location with no cached entry, or one whose scan fails, is remembered as empty so it is not
    // scanned again.
    auto it = scanned_.find(loc);
    if (it == scanned_.end()) {
      std::map<std::string, azure::SizeFacts> facts;
      if (auto r = raw_.find(loc); r != raw_.end()) {
        if (auto f = azure::ScanCachedOffers(r->second, wanted_)) facts = std::move(*f);
      }
      it = scanned_.emplace(loc, std::move(facts)).first;
    }
    auto f = it->second.find(sku);
    if (f == it->second.end()) return std::nullopt;
    // Only the vCPU count, hourly price and RAM are filled; every other field of the offer keeps
    // its default.
    models::Offer o;
    o.VCPU = f->second.vcpu;
    o.PricePerHour = f->second.pricePerHour;
    o.RAMGb = f->second.ramGb;
    return o;
  }

  std::set<std::string> wanted_;
  std::map<std::string, std::string> raw_;
  std::map<std::string, std::map<std::string, azure::SizeFacts>> scanned_;
};

}  // namespace

Result<std::vector<models::Box>> AzureProvider::ListBoxes(const std::string& subscription) {
  // The VM and the group lists share the listing's room in the log.
  ListingLog logged([](std::string_view line) { azLog(line); });
  azLog(platform::Sprintf("ListBoxes starting for sub: %s", subscription));
  // The runner works in one subscription at a time, so a different one is set first; if the switch
  // fails, the listing ends with that error.
  if (subscription != SubscriptionID()) {
    if (auto ok = SetSubscription(subscription); !ok) return Fail(ok.error());
  }
  // The run's first listing knows no group yet and will ask for them all: the list starts
  // beside the VM list (and is logged after it, as when it ran second).
  std::function<CommandOutput()> groups;
  RunMark groupsAt = 0;
  // exchange lets exactly one call per adapter, whichever thread makes it, consider the early
  // group list, and only when no group mark is cached yet.
  if (!groupsBegun_.exchange(true)) {
    std::shared_lock lock(cacheMu_);
    if (cache_.groupMarks.empty()) {
      // The mark is taken before the list starts, so settleDeletions can tell whether this list
      // began after a deletion was accepted.
      groupsAt = BeginRunMark();
      groups = runner_->Begin({"group", "list", "-o", "json"});
    }
  }
  CommandOutput r = runner_->Run({"vm", "list", "-d", "-o", "json"});
  // A failed VM list returns at once; an early group list that was started is then never taken.
  if (!r.ok()) return Wrapped("failed to list VMs", *r.error);
  auto vms = azure::ParseVMList(r.output);
  platform::RecycleOutput(std::move(r.output));  // megabytes for a large subscription: the next listing reads into them
  if (!vms) return Wrapped("failed to parse VM list", vms.error());
  authenticated_.Set(true);  // a whole listing proves the sign-in
  std::set<std::string> sizes;
  // Only the sizes these VMs use are collected, so the index scans nothing else.
  for (const auto& vm : *vms) {
    if (!vm.vmSize.empty()) sizes.insert(platform::Lower(platform::Trim(vm.vmSize)));
  }
  CachedOfferIndex index(db_.get(), std::move(sizes));
  auto offerOf = [&](const std::string& size, const std::string& location) { return index.Find(size, location); };
  std::vector<models::Box> boxes = TakeBoxList(vms->size());
  for (const auto& vm : *vms) boxes.push_back(azure::VMToBox(vm, offerOf));
  // markGroups takes the early group list only if it finds that it needs one.
  markGroups(boxes, std::move(groups), groupsAt);
  azLog(platform::Sprintf("ListBoxes found %d VMs", boxes.size()));
  return boxes;
}

bool AzureProvider::PriceFromCachedOffers(std::vector<models::Box>& boxes) {
  // Only a box that found no cached offer waits for one: it has no RAM or an estimated cost.
  auto waits = [](const models::Box& b) {
    // A box waits when it has a size but no RAM, or when its cost is only an estimate.
    return b.Cloud == models::kCloudAzure && !b.VMSize.empty() && (b.RAMGb <= 0 || b.CostEstimated);
  };
  std::set<std::string> sizes;
  for (const auto& b : boxes) {
    if (waits(b)) sizes.insert(platform::Lower(platform::Trim(b.VMSize)));
  }
  // With no waiting box, the answer cache is not read at all.
  if (sizes.empty()) return false;
  CachedOfferIndex index(db_.get(), std::move(sizes));
  bool changed = false;
  for (auto& b : boxes) {
    if (!waits(b)) continue;
    // Looks first in the box's own region, then in any other, as Find does.
    auto offer = index.Find(b.VMSize, b.Region.ID);
    if (!offer) continue;
    const models::Box before = b;
    azure::ShapeAndCost(b, true, offer);
    // changed turns true only when the vCPU count, RAM, monthly cost or estimate flag differ from
    // before, so a refill that yields the same numbers reports nothing.
    changed = changed || b.VCPU != before.VCPU || b.RAMGb != before.RAMGb || b.CostPerMonth != before.CostPerMonth ||
              b.CostEstimated != before.CostEstimated;
  }
  return changed;
}

void AzureProvider::rememberGroupMark(const std::string& group, bool marked) {
  std::unique_lock lock(cacheMu_);
  // Stored lower-cased, so spellings of one group that differ only in case share a single entry.
  cache_.groupMarks[platform::Lower(group)] = marked;
}

void AzureProvider::markGroups(std::vector<models::Box>& boxes, std::function<CommandOutput()> begun, RunMark begunAt) {
  // allKnown: every box with a group already has a cached mark. listsDeleting: some box sits in a
  // group this program is deleting in the current subscription. deleting: any deletion is pending
  // in this subscription, even for a group no listed box uses.
  bool allKnown = true, listsDeleting = false, deleting = false;
  {
    std::shared_lock lock(cacheMu_);
    for (const auto& b : boxes) {
      if (b.ResourceGroup.empty()) continue;
      const std::string group = platform::Lower(b.ResourceGroup);
      allKnown = allKnown && cache_.groupMarks.contains(group);
      listsDeleting = listsDeleting || cache_.deleting.contains({subscriptionID_, group});
    }
    deleting = std::ranges::any_of(cache_.deleting, [&](const auto& d) { return d.first.first == subscriptionID_; });
  }
  std::optional<std::map<std::string, std::string>> states;
  RunMark listedAt = 0;
  // A VM of a group being deleted needs the group's word on it, however well the group is known.
  if (!allKnown || listsDeleting) {
    // Without the marks every box counts as unmarked: deleting one takes only its VM.
    listedAt = begun ? begunAt : BeginRunMark();
    CommandOutput r = begun ? begun() : runner_->Run({"group", "list", "-o", "json"});
    // A failed or unparsable list is only logged: the cached marks stay, groups without one count
    // as unmarked, and no deletion is settled.
    if (!r.ok()) {
      azLog("Warning: failed to list resource groups: " + r.error->what());
    } else if (auto marks = azure::ParseGroupMarks(r.output); !marks) {
      azLog("Warning: failed to parse resource groups: " + marks.error().what());
    } else {
      {
        std::unique_lock lock(cacheMu_);
        // Marks are merged, not replaced: groups missing from this list keep whatever entry they
        // had.
        for (const auto& [group, marked] : *marks) cache_.groupMarks[group] = marked;
      }
      if (deleting) {
        // States are parsed only when a deletion is waiting on them; if parsing fails, it is
        // handled as if no list had been read.
        if (auto read = azure::ParseGroupStates(r.output)) states = std::move(*read);
      }
    }
  }
  // This runs even without a fresh list, so VMs of groups still being deleted are left out of
  // every listing.
  if (deleting) settleDeletions(boxes, states ? &*states : nullptr, listedAt);
  std::shared_lock lock(cacheMu_);
  for (auto& b : boxes) {
    auto it = cache_.groupMarks.find(platform::Lower(b.ResourceGroup));
    // A box whose group has no cached mark counts as unmarked, so deleting it later removes only
    // its VM.
    b.ResourceGroupMarked = it != cache_.groupMarks.end() && it->second;
  }
}

void AzureProvider::settleDeletions(std::vector<models::Box>& boxes, const std::map<std::string, std::string>* states,
                                    RunMark listedAt) {
  std::set<std::string> listed;
  // The groups that still hold listed VMs; a group missing from the group list but still holding
  // VMs is not yet treated as gone.
  for (const auto& b : boxes) listed.insert(platform::Lower(b.ResourceGroup));
  std::vector<std::string> notes;  // logged once the lock is let go
  std::set<std::string> still;
  {
    std::unique_lock lock(cacheMu_);
    for (auto it = cache_.deleting.begin(); it != cache_.deleting.end();) {
      const auto& [sub, group] = it->first;
      // Deletions made in other subscriptions stay untouched until that subscription is listed.
      if (sub != subscriptionID_) {
        ++it;
        continue;
      }
      // Only a group list begun after the deletion was accepted knows of it.
      if (states && listedAt > it->second) {
        auto st = states->find(group);
        // The group is listed with any non-empty state other than Deleting (case ignored), so it
        // exists again and the entry ends.
        if (st != states->end() && !st->second.empty() && !platform::EqualFold(st->second, "Deleting")) {
          notes.push_back(platform::Sprintf(
              "Resource group %s is %s, no longer being deleted: its VMs are listed again", group, st->second));
          it = cache_.deleting.erase(it);
          continue;
        }
        // The group is missing from the group list and no listed VM is in it, so the deletion is
        // finished. An empty state, or a group that still lists VMs, keeps the entry.
        if (st == states->end() && !listed.contains(group)) {
          notes.push_back(platform::Sprintf("Resource group %s is deleted", group));
          it = cache_.deleting.erase(it);
          continue;
        }
      }
      // Every deletion still pending, including all of them when there was no list or it began too
      // early, hides its group's VMs below.
      still.insert(group);
      ++it;
    }
  }
  // Boxes are erased only after the lock is released, by lower-cased group name.
  std::erase_if(boxes, [&](const models::Box& b) {
    if (!still.contains(platform::Lower(b.ResourceGroup))) return false;
    notes.push_back(
        platform::Sprintf("Leaving out VM %s: its resource group %s is being deleted", b.Name, b.ResourceGroup));
    return true;
  });
  for (const auto& n : notes) azLog(n);
}

Status AzureProvider::ensureResourceGroup(const std::string& group, const std::string& location) {
  auto failed = [](const Error& e) {
    azLog("Failed to create resource group: " + e.what());
    return Wrapped("failed to create resource group", e);
  };
  CommandOutput exists = runner_->Run({"group", "exists", "--name", group});
  if (!exists.ok()) return failed(*exists.error);
  // Only the exact words "true" and "false", once trimmed, are accepted.
  const std::string_view answer = platform::Trim(exists.output);
  if (answer == "true") {
    // A group this program is deleting still exists until the deletion ends, and it takes
    // every VM in it along: a new box must not go there.
    bool beingDeleted = false;
    {
      std::shared_lock lock(cacheMu_);
      beingDeleted = cache_.deleting.contains({subscriptionID_, platform::Lower(group)});
    }
    if (beingDeleted) {
      azLog(platform::Sprintf("Resource group %s is being deleted: not creating a VM in it", group));
      return Fail(
          platform::Sprintf(
              "resource group %s is still being deleted; wait until it is gone or choose another box name", group),
          "group_deleting");
    }
    // Only a group this program made may take the box: the user's own group would be
    // removed with the box later.
    CommandOutput tags = runner_->Run({"group", "show", "--name", group, "--query", "tags", "-o", "json"});
    if (!tags.ok()) return failed(*tags.error);
    // The refusal also caches the group as unmarked, so later listings need not ask about it.
    if (!azure::GroupHasMark(tags.output)) {
      rememberGroupMark(group, false);
      azLog(
          platform::Sprintf("Resource group %s exists without the %s=%s mark", group, kManagedByKey, kManagedByValue));
      return Fail(
          platform::Sprintf("resource group %s already exists and was not created by tarnwig; choose another box name",
                            group),
          "foreign_group");
    }
    // A reused group is cached as marked, so deleting the new box later removes the whole group.
    rememberGroupMark(group, true);
    azLog(platform::Sprintf("Reusing resource group %s", group));
    return {};
  }
  // Anything but a plain "false" could be an existing group that create would stamp.
  if (answer != "false") return failed(Error(platform::Sprintf("unexpected answer from group exists: '%s'", answer)));
  azLog(platform::Sprintf("Creating resource group: %s in %s", group, location));
  // The group is created with the ManagedBy mark, which is what later lets DeleteBox delete the
  // whole group.
  CommandOutput created = runner_->Run({"group", "create", "--name", group, "--location", location, "--tags",
                                        std::string(kManagedByKey) + "=" + kManagedByValue, "-o", "json"});
  if (!created.ok()) return failed(*created.error);
  rememberGroupMark(group, true);
  {
    // A group made anew is not the one an earlier delete took.
    std::unique_lock lock(cacheMu_);
    cache_.deleting.erase({subscriptionID_, platform::Lower(group)});
  }
  azLog("Resource group created");
  return {};
}

Result<std::string> AzureProvider::CreateBox(const std::string& name, const std::string& resourceGroup,
                                             const std::string& location, const std::string& size,
                                             const std::string& image, const std::string& script,
                                             const std::vector<int>& ports) {
  // Every check, from the name rule through architecture, image and Hyper-V generation, runs
  // before anything changes in Azure; the resource group is the first change made.
  if (auto ok = CheckNewName(name); !ok) return std::unexpected(ok.error());
  for (auto [what, value] : {std::pair{"resource group", &resourceGroup}, std::pair{"location", &location},
                             std::pair{"size", &size}, std::pair{"image", &image}}) {
    if (auto ok = CheckArgValue(what, *value); !ok) return std::unexpected(ok.error());
  }
  azLog(platform::Sprintf("CreateBox starting: name=%s, rg=%s, region=%s, size=%s, image=%s, hasScript=%s, ports=%s",
                          name, resourceGroup, location, size, image, YesNo(!script.empty()), PortList(ports)));

  // Size and image must agree: an ARM size such as "Standard_D2ps_v5" needs an image naming
  // "(ARM)" or "arm64", and an x86 size needs one naming neither.
  const bool armSize = isAzureARMSize(size), armImage = isAzureARMImage(image);
  if (armSize && !armImage) {
    azLog(platform::Sprintf("Architecture mismatch: ARM VM %s with x86 image %s", size, image));
    return Fail(
        platform::Sprintf("architecture mismatch: ARM VM size '%s' requires ARM image (got '%s')", size, image));
  }
  if (!armSize && armImage) {
    azLog(platform::Sprintf("Architecture mismatch: x86 VM %s with ARM image %s", size, image));
    return Fail(
        platform::Sprintf("architecture mismatch: x86 VM size '%s' requires x86 image (got '%s')", size, image));
  }
  if (auto ok = ValidateImage(image, location); !ok) {
    azLog("Image validation failed: " + ok.error().what());
    return Wrapped("image validation failed", ok.error());
  }
  if (auto ok = validateHyperVGeneration(size, image, location); !ok) {
    azLog("Hypervisor generation validation failed: " + ok.error().what());
    return std::unexpected(ok.error());
  }
  if (auto ok = ensureResourceGroup(resourceGroup, location); !ok) return std::unexpected(ok.error());

  // scriptFile holds the temporary file for the rest of the call, so it is still there while vm
  // create reads it.
  std::optional<TempScriptFile> scriptFile;
  if (!script.empty()) {
    const std::string customData = CustomDataFor(script);
    auto file = TempScriptFile::Create(customData);
    if (!file) return Fail(file.error());
    scriptFile.emplace(std::move(*file));
    azLog("Wrote cloud-init script to " + scriptFile->path());
    // The two differ only when CustomDataFor wrapped the script.
    if (customData != script)
      azLog("The script holds non-ASCII bytes: it is sent base64-encoded inside an ASCII wrapper");
  }

  // Standard public IP: without it az makes a Basic one, which the provider no longer sells.
  std::vector<std::string> args = {"vm",
                                   "create",
                                   "--resource-group",
                                   resourceGroup,
                                   "--name",
                                   name,
                                   "--image",
                                   image,
                                   "--size",
                                   size,
                                   "--location",
                                   location,
                                   "--admin-username",
                                   kAzureAdminUser,
                                   "--public-ip-address-allocation",
                                   "static",
                                   "--public-ip-sku",
                                   "Standard",
                                   "--output",
                                   "json"};
  // With no key set, az is asked to generate SSH keys instead.
  if (!sshPublicKey_.empty()) {
    args.insert(args.end(), {"--ssh-key-values", sshPublicKey_});
  } else {
    args.push_back("--generate-ssh-keys");
  }
  if (scriptFile) args.insert(args.end(), {"--custom-data", scriptFile->path()});
  azLog("Starting az vm create...");
  CommandOutput r = runner_->Run(args);
  if (!r.ok()) {
    azLog("az vm create FAILED: " + r.error->what());
    return Wrapped("failed to create VM", *r.error);
  }
  // Output without any '{' is only logged; the returned id is whatever CreatedVMID makes of it.
  if (r.output.find('{') == std::string::npos) azLog("Warning: No JSON output found in create result");
  std::string id = azure::CreatedVMID(r.output);

  if (!ports.empty()) {
    azLog("Opening firewall ports: " + PortList(ports));
    // priorities is indexed like ports; a 0 means no free rule priority was found, and that port
    // is skipped with a warning.
    const std::vector<int> priorities = azure::PortPriorities(ports);
    for (size_t i = 0; i < ports.size(); ++i) {
      if (priorities[i] == 0) {
        azLog(platform::Sprintf("Warning: failed to open port %d: no free rule priority", ports[i]));
        continue;
      }
      CommandOutput p = runner_->Run({"vm", "open-port", "--resource-group", resourceGroup, "--name", name, "--port",
                                      std::to_string(ports[i]), "--priority", std::to_string(priorities[i])});
      // A port that fails to open is only logged: the VM already exists, so CreateBox still
      // returns its id.
      if (!p.ok()) azLog(platform::Sprintf("Warning: failed to open port %d: %s", ports[i], p.error->what()));
    }
  }
  azLog("VM created successfully: " + name);
  return id;
}

// Shared body of PowerOn and PowerOff. The start line is logged before the arguments are checked,
// so even a refused name leaves a trace; failLog is filled with the error text and okLog with the
// name.
Status AzureProvider::runVMCommand(const char* verb, const std::string& name, const std::string& resourceGroup,
                                   platform::FormatString<std::string, std::string> startLog,
                                   platform::FormatString<std::string> failLog, const char* failText,
                                   platform::FormatString<std::string> okLog) {
  azLog(platform::Sprintf(startLog, name, resourceGroup));
  if (auto ok = CheckArgValue("box name", name); !ok) return ok;
  if (auto ok = CheckArgValue("resource group", resourceGroup); !ok) return ok;
  CommandOutput r = runner_->Run({"vm", verb, "--resource-group", resourceGroup, "--name", name});
  if (!r.ok()) {
    azLog(platform::Sprintf(failLog, r.error->what()));
    return Wrapped(failText, *r.error);
  }
  azLog(platform::Sprintf(okLog, name));
  return {};
}

Status AzureProvider::PowerOn(const std::string& name, const std::string& resourceGroup) {
  // "start" becomes `az vm start --resource-group <group> --name <name>`.
  return runVMCommand("start", name, resourceGroup, "PowerOn starting: name=%s, rg=%s", "az vm start FAILED: %s",
                      "failed to start VM", "VM started successfully: %s");
}

Status AzureProvider::PowerOff(const std::string& name, const std::string& resourceGroup) {
  return runVMCommand("stop", name, resourceGroup, "PowerOff starting: name=%s, rg=%s", "az vm stop FAILED: %s",
                      "failed to stop VM", "VM stopped successfully: %s");
}

Status AzureProvider::ResizeBox(const std::string& name, const std::string& resourceGroup, const std::string& size) {
  azLog(platform::Sprintf("ResizeBox starting: name=%s, rg=%s, size=%s", name, resourceGroup, size));
  if (auto ok = CheckArgValue("box name", name); !ok) return ok;
  if (auto ok = CheckArgValue("resource group", resourceGroup); !ok) return ok;
  if (auto ok = CheckArgValue("size", size); !ok) return ok;
  // All three values are checked as arguments first; the resize itself is a single run.
  CommandOutput r = runner_->Run({"vm", "resize", "--resource-group", resourceGroup, "--name", name, "--size", size});
  if (!r.ok()) {
    azLog("az vm resize FAILED: " + r.error->what());
    return Wrapped("failed to resize VM", *r.error);
  }
  azLog("VM resized successfully: " + name);
  return {};
}

Status AzureProvider::DeleteBox(const std::string& name, const std::string& resourceGroup) {
  azLog(platform::Sprintf("DeleteBox starting: name=%s, rg=%s", name, resourceGroup));
  // Only the group is checked here; the name is checked by deleteVM when the VM alone is deleted,
  // and it is not used when the whole group goes.
  if (auto ok = CheckArgValue("resource group", resourceGroup); !ok) return ok;
  // The group goes with the box only when this program made it: the user's own group keeps
  // everything else in it.
  CommandOutput tags = runner_->Run({"group", "show", "--name", resourceGroup, "--query", "tags", "-o", "json"});
  if (!tags.ok()) {
    azLog("az group show FAILED: " + tags.error->what());
    return Wrapped("failed to read resource group tags", *tags.error);
  }
  if (!azure::GroupHasMark(tags.output)) {
    // An unmarked group is cached as such, and only this VM is deleted, waiting for it to finish.
    rememberGroupMark(resourceGroup, false);
    azLog(platform::Sprintf("Resource group %s lacks the %s=%s mark: deleting only VM %s", resourceGroup, kManagedByKey,
                            kManagedByValue, name));
    return deleteVM(name, resourceGroup);
  }
  // --no-wait returns once the deletion is accepted; the group's VMs go on being listed until it
  // ends, which the entry recorded below hides.
  CommandOutput r = runner_->Run({"group", "delete", "--name", resourceGroup, "--yes", "--no-wait"});
  if (!r.ok()) {
    azLog("az group delete FAILED: " + r.error->what());
    return Wrapped("failed to delete resource group", *r.error);
  }
  {
    std::unique_lock lock(cacheMu_);
    // With its mark dropped, the group counts as unknown, so the next listing runs a group list
    // that can settle the deletion.
    cache_.groupMarks.erase(platform::Lower(resourceGroup));
    // Taken after the command ended: a group list marked later began after the deletion.
    cache_.deleting[{subscriptionID_, platform::Lower(resourceGroup)}] = BeginRunMark();
  }
  azLog("Resource group deletion initiated: " + resourceGroup);
  return {};
}

Status AzureProvider::DeleteVM(const std::string& name, const std::string& resourceGroup) {
  azLog(platform::Sprintf("DeleteVM starting: name=%s, rg=%s", name, resourceGroup));
  // Unlike DeleteBox, this never looks at the group's mark: only the VM is deleted.
  if (auto ok = CheckArgValue("resource group", resourceGroup); !ok) return ok;
  return deleteVM(name, resourceGroup);
}

Status AzureProvider::deleteVM(const std::string& name, const std::string& resourceGroup) {
  if (auto ok = CheckArgValue("box name", name); !ok) return ok;
  // --yes answers az's confirmation itself, so no prompt waits on standard input.
  CommandOutput r = runner_->Run({"vm", "delete", "--resource-group", resourceGroup, "--name", name, "--yes"});
  if (!r.ok()) {
    azLog("az vm delete FAILED: " + r.error->what());
    return Wrapped("failed to delete VM", *r.error);
  }
  azLog("VM deleted: " + name);
  return {};
}

}  // namespace tarnwig::cloud
