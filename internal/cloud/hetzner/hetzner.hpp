// The Hetzner adapter: drives `hcloud` through its command runner and reads its JSON.
// One instance for the whole run (NewHetznerProvider), shared by every thread; cacheMu
// guards the remembered availability, images, regions and offers.
// sshKeyName is set by EnsureSSHKey before the terminal UI starts and only read later.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloud/kept_answer.hpp"
#include "internal/cloud/probe_memo.hpp"
#include "internal/cloud/region_cache.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/cloud/binding.hpp"
#include "internal/cloud/profile.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

// Runs `hcloud`: JSON output is its standard output alone; a failure's error and log line
// carry the combined output. Every call is logged as "[HETZNER] ...".
class RealHetznerCommandRunner : public CommandRunner {
 public:
  // A run still going after `timeout` is killed and fails.
  explicit RealHetznerCommandRunner(std::chrono::milliseconds timeout = std::chrono::minutes(10),
                                    std::shared_ptr<platform::TaskPool> pool = platform::Tasks());
  CommandOutput Run(const std::vector<std::string>& args) override;
  // The child starts at once on a task of the pool.
  std::function<CommandOutput()> Begin(const std::vector<std::string>& args) override;
  CommandOutput RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) override;

 private:
  ToolRun runTool(const std::vector<std::string>& args, std::chrono::milliseconds limit) const;
  static CommandOutput finish(ToolRun run);
  std::chrono::milliseconds timeout_;
  std::shared_ptr<platform::TaskPool> pool_;
};

// Where hcloud puts its verb: after the resource ("server list", "context active").
// REQUIRES: words is not empty.
std::size_t HcloudVerbAt(const std::vector<std::string_view>& words);

// Monthly gross prices of one server type, in listed order of locations.
struct HetznerTypePrices {
  std::vector<std::pair<std::string, double>> monthly;  // location -> price
  // The price at `location` (ignoring case); the first entry when none matches; 0 when empty.
  double For(const std::string& location) const;
};

struct HetznerImage {
  std::int64_t ID = 0;
  std::string Name;
  std::string Architecture;
};

// Address opened by Authenticate: the web console's project list.
inline constexpr const char* kHetznerConsoleURL = "https://console.hetzner.cloud/projects";

class HetznerProvider : public OfferProvider, public FreshOfferProvider {
 public:
  using Clock = ProbeMemo::Clock;

  // db may be null (no answer cache, no image catalogue).
  HetznerProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console = RealConsole());
  HetznerProvider(const HetznerProvider&) = delete;
  HetznerProvider& operator=(const HetznerProvider&) = delete;

  // `hcloud` is on PATH (asked each time).
  bool IsInstalled() const;
  // Installed and a context is active; remembered 60 s.
  bool IsAvailable();
  [[nodiscard]] Result<std::string> GetActiveContext();
  // Console sign-in: creates an `hcloud` context from a pasted API token.
  [[nodiscard]] Status Authenticate();
  // Registers publicKey (or finds it registered) and remembers the name used.
  [[nodiscard]] Status EnsureSSHKey(const std::string& name, const std::string& publicKey);
  std::string SSHKeyName() const;

  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes();
  // resourceGroup is ignored; ports are further TCP ports opened to everyone.
  [[nodiscard]] Result<std::string> CreateBox(const std::string& name, const std::string& resourceGroup,
                                              const std::string& location, const std::string& serverType,
                                              const std::string& image, const std::string& script,
                                              const std::vector<int>& ports);
  [[nodiscard]] Status DeleteBox(const std::string& name, const std::string& ignored = "");
  [[nodiscard]] Status PowerOn(const std::string& name, const std::string& ignored = "");
  [[nodiscard]] Status PowerOff(const std::string& name, const std::string& ignored = "");

  // System image names, each once, in listed order.
  [[nodiscard]] Result<std::vector<std::string>> GetImages();
  [[nodiscard]] Status ValidateImage(const std::string& image, const std::string& region = "");
  [[nodiscard]] Result<std::int64_t> GetImageID(const std::string& image, bool arm);
  // Server type name -> its monthly prices; empty when the tool fails.
  std::map<std::string, HetznerTypePrices> GetServerTypePrices();

  [[nodiscard]] Result<std::vector<models::Region>> GetRegions();
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& location) override;
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersFresh(const std::string& location) override;
  [[nodiscard]] Result<std::vector<models::Offer>> listOffers(const std::string& location, bool fresh);

  // Test seam: the clock of the remembered availability answer and server-type list.
  void SetClockForTest(Clock clock);
  // How long one server-type list serves the listing's prices and every location's offers.
  static constexpr std::chrono::hours kTypePricesAge{1};

 private:
  RegionCache regions_;
  struct Cache {
    std::map<std::string, std::vector<models::Offer>> offers;
    std::vector<HetznerImage> images;
  };

  // One `server-type list` answer: it carries every location's types and prices.
  struct TypeList {
    std::string json;                                 // as the tool printed it
    std::map<std::string, HetznerTypePrices> prices;  // read from json
    bool empty() const { return prices.empty(); }
  };
  using KeptTypes = KeptAnswer<TypeList>::Ptr;
  static inline const std::vector<std::string> kTypeList = {"server-type", "list", "-o", "json"};

  [[nodiscard]] Result<std::vector<models::Offer>> liveOffers(const std::string& location, bool fresh);
  // The list read from a run's answer; kept unless the run failed or the answer is unreadable.
  // r: a server-type list whose run began at `begun`.
  [[nodiscard]] Result<KeptTypes> keepTypeList(CommandOutput r, RunMark begun);
  // Remembers one `context active` answer for IsAvailable and GetActiveContext alike.
  void rememberContext(bool available, std::string name);
  [[nodiscard]] Status runBoxCommand(const char* verb, const std::string& name);
  // The "architecture" of one image's own description; "" when the tool fails.
  std::string describedArchitecture(std::int64_t imageID);

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<CommandRunner> runner_;
  Console& console_;
  ProbeMemo available_;
  std::string activeContext_;  // the context named by the answer available_ holds
  std::string sshKeyName_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;
  Clock now_ = [] { return std::chrono::steady_clock::now(); };
  KeptAnswer<TypeList> typeList_{kTypePricesAge};
};

std::shared_ptr<HetznerProvider> NewHetznerProvider(std::shared_ptr<db::DB> db);

// The cloud as the screens see it.
const CloudProfile& HetznerProfile();
// The binding of the adapter (null for a null adapter): what the screens ask of this cloud.
std::shared_ptr<Binding> NewHetznerBinding(std::shared_ptr<HetznerProvider> adapter);

}  // namespace tarnwig::cloud
