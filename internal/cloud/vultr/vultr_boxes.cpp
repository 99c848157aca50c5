#include <optional>

#include <fmt/format.h>

#include "internal/platform/format.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/script_file.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/cloud/vultr/vultr_internal.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"

namespace tarnwig::cloud {
namespace {

using vultr::Log;

// An id lands where the tool reads positional arguments: "-h" there prints help and exits
// 0, so a delete would be reported done.
[[nodiscard]] Status CheckID(const char* what, const std::string& id) { return CheckArgValue(what, id); }

// Group id first (v3 has no --id); the subnet is an address with its size apart.
std::vector<std::string> RuleArgs(const std::string& group, int port) {
  return {"firewall",           "rule",     "create",  group,    "--protocol", "tcp",       "--port",
          std::to_string(port), "--subnet", "0.0.0.0", "--size", "0",          "--ip-type", "v4"};
}

bool UnknownFlag(const Error& e, std::string_view flag) {
  return e.what().find("unknown flag: " + std::string(flag)) != std::string::npos;
}

std::string ScriptNeedsNewerTool() {
  return "⚠️ vultr-cli is too old for set-up scripts\n\nSet-up scripts need vultr-cli 3.9 or later.\n\n"
         "To fix: Update vultr-cli, or rent without a set-up script\n\nSee " +
         activitylog::GetLogDir() + " for details";
}

}  // namespace

Result<std::vector<models::Box>> VultrProvider::ListBoxes() {
  // Every page's run shares the listing's room in the log.
  ListingLog logged([](std::string_view line) { Log(line); });
  // Prices change seldom: a refresh reuses the plan list of the last hour (a listing's or
  // an offer fetch's) instead of a second run.
  KeptPlans plans = plans_.Get(now_());
  // Else the plans, which do not depend on the instances, start now; they are taken (and
  // logged) only after the instance list, as when they ran second.
  std::function<CommandOutput()> planRun;
  const RunMark plansBegun = BeginRunMark();
  if (!plans) planRun = runner_->Begin(vultr::FirstPage(vultr::kPlanList));
  // Each box is made as its instance is read, into the room of an earlier list, with no
  // list of instances in between; the prices are put in once the plan list is taken.
  const auto now = std::chrono::system_clock::now();
  const std::map<std::string, double> noPrices;
  const auto& pricesNow = plans ? plans->prices : noPrices;
  std::vector<models::Box> boxes = TakeBoxList(vultr::kPageRows);
  auto readPage = [&](std::string_view page) {
    const std::size_t pageStart = boxes.size();
    return vultr::ScanInstances(
        page, [&](const vultr::Instance& in) { boxes.push_back(vultr::InstanceToBox(in, pricesNow, now)); },
        [&] { boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(pageStart), boxes.end()); });
  };
  Status listed = vultr::WalkPages(*runner_, {"instance", "list", "--output", "json"}, readPage,
                                   "failed to list instances", "failed to parse instances");
  if (!listed) {
    RecycleBoxList(std::move(boxes));
    return Fail(listed.error());
  }
  // A whole listing with the key proves the tool is there and signed in.
  available_.Set(true);
  authenticated_.Set(true);
  if (boxes.empty()) return boxes;
  if (!plans) {
    // Without a plan list the boxes cost 0.
    auto got = runPlanList(std::move(planRun), plansBegun);
    if (got && *got) {
      for (auto& b : boxes) {
        if (auto it = (*got)->prices.find(b.VMSize); it != (*got)->prices.end()) b.CostPerMonth = it->second;
      }
    }
  }
  return boxes;
}

Result<std::string> VultrProvider::createFirewallGroup(const std::string& name, const std::vector<int>& ports) {
  CommandOutput r = runner_->Run({"firewall", "group", "create", "--description",
                                  platform::Sprintf(kFirewallNameFormat, name), "--output", "json"});
  if (!r.ok()) return Fail(*r.error);
  auto id = vultr::ParseCreatedID(r.output, "firewall_group");
  if (!id) return Fail(id.error());
  if (id->empty()) return Fail("the firewall group answer holds no id");
  if (auto ok = CheckID("firewall group id", *id); !ok) return Fail(ok.error());
  // A group drops what it does not accept: without the SSH rule the box is unreachable.
  if (CommandOutput ssh = runner_->Run(RuleArgs(*id, 22)); !ssh.ok()) {
    return Wrapped("failed to add the SSH rule to firewall group " + *id, *ssh.error);
  }
  for (int port : ports) {
    CommandOutput rule = runner_->Run(RuleArgs(*id, port));
    if (!rule.ok()) Log(platform::Sprintf("Warning: failed to add port %d rule: %s", port, rule.error->what()));
  }
  return id;
}

Result<std::string> VultrProvider::CreateBox(const std::string& name, const std::string&, const std::string& region,
                                             const std::string& plan, const std::string& image,
                                             const std::string& script, const std::vector<int>& ports) {
  const std::string keyID = SSHKeyID();
  Log(platform::Sprintf("CreateBox name=%s region=%s plan=%s os=%s sshKey=%s hasScript=%s ports=%s", name, region, plan,
                        image, keyID, script.empty() ? "false" : "true", PortList(ports)));
  auto osID = GetOSID(image);
  if (!osID) return Wrapped("failed to resolve OS image", osID.error());
  Log(platform::Sprintf("Resolved OS '%s' to ID '%s'", image, *osID));

  std::vector<std::string> args = {"instance", "create", "--label", name,     "--region", region,     "--plan",
                                   plan,       "--os",   *osID,     "--tags", kVultrTag,  "--output", "json"};
  if (!keyID.empty()) args.insert(args.end(), {"--ssh-keys", keyID});
  std::optional<TempScriptFile> scriptFile;
  if (!script.empty()) {
    auto file = TempScriptFile::Create(script);
    if (!file) return Fail(file.error());
    scriptFile.emplace(std::move(*file));
    // First-boot user data read from the file (tool 3.9 and later).
    args.insert(args.end(), {"--userdata-file", scriptFile->path()});
  }
  if (!ports.empty()) {
    auto group = createFirewallGroup(name, ports);
    if (!group) {
      Log(platform::Sprintf("Warning: failed to create firewall: %s", group.error().what()));
    } else {
      args.insert(args.end(), {"--firewall-group", *group});
    }
  }
  CommandOutput r = runner_->Run(args);
  // Older tools take the user data only inline, where every local user can read it (the
  // script may hold a password): such a tool gets no script at all.
  if (!r.ok() && scriptFile && UnknownFlag(*r.error, "--userdata-file")) return Fail(ScriptNeedsNewerTool());
  if (!r.ok()) return Fail(friendly(*r.error));
  Log(platform::Sprintf("CreateBox success: %s, response: %s", name, vultr::MaskedForLog(r.output)));
  auto id = vultr::ParseCreatedID(r.output, "instance");
  return id ? *id : std::string();
}

Status VultrProvider::runInstanceCommand(const char* verb, const std::string& instanceID) {
  if (auto ok = CheckID("instance id", instanceID); !ok) return ok;
  CommandOutput r = runner_->Run({"instance", verb, instanceID});
  if (!r.ok()) return Fail(friendly(*r.error));
  return {};
}

Status VultrProvider::DeleteBox(const std::string& name, const std::string& instanceID) {
  Log(platform::Sprintf("DeleteBox id=%s name=%s", instanceID, name));
  return runInstanceCommand("delete", instanceID);
}

Status VultrProvider::PowerOn(const std::string&, const std::string& instanceID) {
  Log(platform::Sprintf("PowerOn id=%s", instanceID));
  return runInstanceCommand("start", instanceID);
}

Status VultrProvider::PowerOff(const std::string&, const std::string& instanceID) {
  Log(platform::Sprintf("PowerOff id=%s", instanceID));
  return runInstanceCommand("stop", instanceID);
}

}  // namespace tarnwig::cloud
