#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/box_list.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/script_file.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud {
namespace {

[[nodiscard]] Status CheckName(const std::string& name) {
  return CheckBoxName(name, hetzner::ValidServerName,
                      "use letters, digits, '-' and '.', not starting with '-' or '.', at most 63 characters");
}

std::vector<std::string> RuleArgs(const std::string& firewall, int port) {
  return {"firewall", "add-rule",           firewall,       "--direction", "in",           "--protocol", "tcp",
          "--port",   std::to_string(port), "--source-ips", "0.0.0.0/0",   "--source-ips", "::/0"};
}

}  // namespace

Result<std::vector<models::Box>> HetznerProvider::ListBoxes() {
  // Prices change seldom: a refresh reuses the server-type list of the last hour (a
  // listing's or an offer fetch's) instead of a second run.
  KeptTypes types = typeList_.Get(now_());
  bool knownContext = false;
  {
    std::shared_lock lock(cacheMu_);
    knownContext = !activeContext_.empty();
  }
  // Else the prices, which do not depend on the servers, start now; they are taken (and
  // logged) only after the server list, as when they ran second.
  std::function<CommandOutput()> typeList;
  const RunMark typesBegun = BeginRunMark();
  if (!types) typeList = runner_->Begin(kTypeList);
  CommandOutput r = runner_->Run({"server", "list", "-o", "json"});
  if (!r.ok()) return Wrapped("failed to list servers", *r.error);
  // A listing names few images: each is looked up once.
  std::map<std::string, std::string, std::less<>> users;
  auto sshUser = [this, &users](const std::string& image) -> std::string {
    if (!db_) return {};
    if (auto known = users.find(image); known != users.end()) return known->second;
    auto user = db_->GetImageSSHUser(models::kCloudHetzner, image);
    return users.emplace(image, user ? *user : std::string()).first->second;
  };
  const auto now = std::chrono::system_clock::now();
  // Each box is made as its server is read, into the room of an earlier list, with no
  // list of servers in between; the prices are put in once the price list is taken.
  const std::map<std::string, HetznerTypePrices> noPrices;
  std::vector<models::Box> boxes = TakeBoxList(r.output.size() / 1024);  // a listed server is a kilobyte or more
  Status read = hetzner::ScanServers(
      r.output, [&](const hetzner::Server& s) { boxes.push_back(hetzner::ServerToBox(s, noPrices, sshUser, now)); });
  platform::RecycleOutput(std::move(r.output));  // megabytes for a large account: the next listing reads into them
  if (!read) {
    RecycleBoxList(std::move(boxes));
    return Wrapped("failed to parse servers", read.error());
  }
  // A whole listing proves the context the last check named is still usable.
  if (knownContext) available_.Set(true);
  if (boxes.empty()) return boxes;
  if (!types) {
    // Without a price list the boxes cost 0.
    auto got = keepTypeList(typeList(), typesBegun);
    types = got ? *got : std::make_shared<const TypeList>();
  }
  const auto& prices = types->prices;
  for (auto& b : boxes) {
    if (auto it = prices.find(b.VMSize); it != prices.end()) b.CostPerMonth = it->second.For(b.Region.ID);
  }
  return boxes;
}

Result<std::string> HetznerProvider::CreateBox(const std::string& name, const std::string&, const std::string& location,
                                               const std::string& serverType, const std::string& image,
                                               const std::string& script, const std::vector<int>& ports) {
  if (auto ok = CheckName(name); !ok) return std::unexpected(ok.error());
  const std::string keyName = SSHKeyName();
  ProviderLog("HETZNER", platform::Sprintf(
                             "CreateBox name=%s location=%s type=%s image=%s sshKey=%s hasScript=%s ports=%s", name,
                             location, serverType, image, keyName, script.empty() ? "false" : "true", PortList(ports)));
  if (auto ok = ValidateImage(image, location); !ok) {
    ProviderLog("HETZNER", platform::Sprintf("Image validation failed: %s", ok.error().what()));
    return Wrapped("image validation failed", ok.error());
  }

  std::string firewall;
  if (!ports.empty()) {
    firewall = platform::Sprintf(kFirewallNameFormat, name);
    ProviderLog("HETZNER", platform::Sprintf("Creating firewall %s for ports %s", firewall, PortList(ports)));
    CommandOutput created = runner_->Run({"firewall", "create", "--name", firewall});
    if (!created.ok()) {
      // Firewalls outlive their servers: a name used before is still there and is reused.
      if (runner_->Run({"firewall", "describe", firewall}).ok()) {
        ProviderLog("HETZNER", platform::Sprintf("Reusing existing firewall %s", firewall));
      } else {
        ProviderLog("HETZNER",
                    platform::Sprintf("Warning: failed to create firewall: %s", CutForLog(created.error->what())));
        firewall.clear();
      }
    }
    if (!firewall.empty()) {
      (void)runner_->Run(RuleArgs(firewall, 22));
      for (int port : ports) {
        CommandOutput rule = runner_->Run(RuleArgs(firewall, port));
        if (!rule.ok())
          ProviderLog("HETZNER", platform::Sprintf("Warning: failed to add port %d rule: %s", port,
                                                   CutForLog(rule.error->what())));
      }
    }
  }

  const bool arm = hetzner::IsARMType(serverType);
  std::string imageArg = image;
  if (auto id = GetImageID(image, arm); id && *id > 0) {
    imageArg = std::to_string(*id);
    ProviderLog("HETZNER", platform::Sprintf("Using image ID %d for %s (ARM=%s)", *id, image, arm ? "true" : "false"));
  }

  std::vector<std::string> args = {"server", "create", "--name", name, "--type", serverType, "--image", imageArg};
  if (!location.empty()) args.insert(args.end(), {"--location", location});
  if (!keyName.empty()) args.insert(args.end(), {"--ssh-key", keyName});
  if (!firewall.empty()) args.insert(args.end(), {"--firewall", firewall});
  args.insert(args.end(), {"--label", kHetznerLabel});
  std::optional<TempScriptFile> scriptFile;
  if (!script.empty()) {
    auto file = TempScriptFile::Create(script);
    if (!file) return Fail(file.error());
    scriptFile.emplace(std::move(*file));
    args.insert(args.end(), {"--user-data-from-file", scriptFile->path()});
  }
  CommandOutput r = runner_->Run(args);
  if (!r.ok()) return Wrapped("failed to create server", *r.error);
  ProviderLog("HETZNER", platform::Sprintf("CreateBox success: %s", name));
  return hetzner::CreatedServerID(r.output);
}

Status HetznerProvider::runBoxCommand(const char* verb, const std::string& name) {
  if (auto ok = CheckName(name); !ok) return ok;
  CommandOutput r = runner_->Run({"server", verb, name});
  if (!r.ok()) return Fail(*r.error);
  return {};
}

Status HetznerProvider::DeleteBox(const std::string& name, const std::string&) {
  ProviderLog("HETZNER", platform::Sprintf("DeleteBox name=%s", name));
  return runBoxCommand("delete", name);
}

Status HetznerProvider::PowerOn(const std::string& name, const std::string&) {
  ProviderLog("HETZNER", platform::Sprintf("PowerOn name=%s", name));
  return runBoxCommand("poweron", name);
}

Status HetznerProvider::PowerOff(const std::string& name, const std::string&) {
  ProviderLog("HETZNER", platform::Sprintf("PowerOff name=%s", name));
  return runBoxCommand("poweroff", name);
}

}  // namespace tarnwig::cloud
