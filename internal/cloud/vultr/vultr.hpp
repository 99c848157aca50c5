// The Vultr adapter: drives `vultr-cli` through its command runner and reads its JSON.
// One instance for the whole run (NewVultrProvider), shared by every thread; cacheMu
// guards the regions and offers, the two probe answers keep their own times.
// sshKeyID and sshKeyName are set by EnsureSSHKey before the terminal UI starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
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
#include "internal/cloud/binding.hpp"
#include "internal/cloud/profile.hpp"
#include "internal/cloud/region_cache.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/format.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

// Optional capability of a Vultr runner: one run with `key` as the child's VULTR_API_KEY
// (the sign-in checks the pasted key itself, whatever the environment holds).
class VultrKeyedRunner {
 public:
  virtual ~VultrKeyedRunner() = default;
  virtual CommandOutput RunWithAPIKey(const std::vector<std::string>& args, const std::string& key) = 0;
};

// Runs `vultr-cli` with the API key handed on as VULTR_API_KEY. JSON output is standard
// output alone; a failure's error and log line carry both streams. Logged as "[VULTR] ...",
// with passwords in answers and a script passed inline masked.
class RealVultrCommandRunner : public CommandRunner, public VultrKeyedRunner {
 public:
  // A run still going after its time-out is killed and fails: `probe` for `account info`,
  // `timeout` for every other command.
  explicit RealVultrCommandRunner(std::chrono::milliseconds timeout = std::chrono::minutes(10),
                                  std::chrono::milliseconds probe = ShortCallLimit(),
                                  std::shared_ptr<platform::TaskPool> pool = platform::Tasks());
  CommandOutput Run(const std::vector<std::string>& args) override;
  // The run (key look-up included) on a task of the pool; its log lines wait for the take.
  std::function<CommandOutput()> Begin(const std::vector<std::string>& args) override;
  CommandOutput RunWithAPIKey(const std::vector<std::string>& args, const std::string& key) override;

 private:
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds probe_;
  std::shared_ptr<platform::TaskPool> pool_;
};

// Where vultr-cli puts its verb: after the resource ("instance get"), or after
// "firewall group".
// REQUIRES: words is not empty.
std::size_t VultrVerbAt(const std::vector<std::string_view>& words);

// Addresses shown or opened by the adapter.
struct VultrOptions {
  std::string apiSettingsURL = "https://my.vultr.com/settings/#settingsapi";  // opened by Authenticate
  std::string consoleURL = kVultrConsoleURL;                                  // in the account texts
};

// The API key the tool will use and where it comes from ("env" or the file's path).
struct VultrAPIKey {
  std::string key;
  std::string source;
};

// The configuration file the tool reads: <user config folder>/vultr-cli.yaml when it
// exists, else ~/.vultr-cli.yaml.
[[nodiscard]] Result<std::filesystem::path> vultrToolConfigPath();
// VULTR_API_KEY (trimmed) when set, else the key of the tool's configuration file.
[[nodiscard]] Result<VultrAPIKey> resolveVultrAPIKey();
// Keeps key as "vultr-api-key" in the configuration folder, readable by this user only.
[[nodiscard]] Status backupVultrAPIKey(const std::string& key);
[[nodiscard]] Result<std::string> loadVultrAPIKeyBackup();
// Restores the key from the backup when neither configuration file holds one.
void ensureVultrYAML();
// The child's extra environment: VULTR_API_KEY from the file when this process has none.
std::vector<std::pair<std::string, std::string>> withVultrAPIEnv();
// Writes key into the tool's configuration file `path` (0600 temp file renamed over it),
// replacing its api-key line and keeping the other lines.
[[nodiscard]] Status writeVultrYAMLKey(const std::filesystem::path& path, const std::string& key);

class VultrProvider : public OfferProvider, public FreshOfferProvider {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // db may be null (no answer cache).
  VultrProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console = RealConsole(),
                VultrOptions options = {});
  VultrProvider(const VultrProvider&) = delete;
  VultrProvider& operator=(const VultrProvider&) = delete;

  // `vultr-cli` is on PATH (asked each time).
  bool IsInstalled() const;
  // Installed and the account answers; remembered 60 s.
  bool IsAvailable();
  // The account answers; remembered 60 s, apart from IsAvailable's answer.
  bool IsAuthenticated();
  // Console sign-in: checks a pasted API key and keeps it for the tool.
  [[nodiscard]] Status Authenticate();
  // Registers publicKey (or finds it registered) and remembers its id for new boxes.
  [[nodiscard]] Status EnsureSSHKey(const std::string& name, const std::string& publicKey);
  std::string SSHKeyID() const;
  std::string SSHKeyName() const;

  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes();
  // resourceGroup is ignored; image is an OS name or id; ports are further TCP ports.
  [[nodiscard]] Result<std::string> CreateBox(const std::string& name, const std::string& resourceGroup,
                                              const std::string& region, const std::string& size,
                                              const std::string& image, const std::string& script,
                                              const std::vector<int>& ports);
  [[nodiscard]] Result<std::string> createFirewallGroup(const std::string& name, const std::vector<int>& ports);
  [[nodiscard]] Status DeleteBox(const std::string& name, const std::string& instanceID);
  [[nodiscard]] Status PowerOn(const std::string& name, const std::string& instanceID);
  [[nodiscard]] Status PowerOff(const std::string& name, const std::string& instanceID);

  [[nodiscard]] Result<std::vector<models::Region>> GetRegions();
  [[nodiscard]] Result<std::vector<std::string>> GetImages();
  [[nodiscard]] Status ValidateImage(const std::string& image, const std::string& region = "");
  // The numeric OS id, in decimal, of an OS name or id.
  [[nodiscard]] Result<std::string> GetOSID(const std::string& image);
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region) override;
  [[nodiscard]] Result<std::vector<models::Offer>> listOffers(const std::string& region, bool fresh);

  // Test seam: the clock of the remembered probe answers and plan list.
  void SetClockForTest(Clock clock);
  // How long one plan list serves the listing's prices and every region's offers.
  static constexpr std::chrono::hours kPlanPricesAge{1};

 private:
  RegionCache regions_;
  struct Cache {
    std::map<std::string, std::vector<models::Offer>> offers;
  };
  // One `plans list` answer: it carries every region's plans and prices.
  struct PlanList {
    std::vector<vultr::Plan> plans;
    std::map<std::string, double> prices;  // plan id to monthly cost
    bool empty() const { return plans.empty(); }
  };
  using KeptPlans = KeptAnswer<PlanList>::Ptr;

  // Runs the plan list (first, when given, answers its first page) and keeps a good answer.
  // first: the first page's run, begun at `begun`, when it was started early.
  [[nodiscard]] Result<KeptPlans> runPlanList(std::function<CommandOutput()> first = {}, RunMark begun = 0);

  bool probe(ProbeMemo& memo, bool needInstalled, platform::FormatString<std::string> failLog);
  [[nodiscard]] Status runInstanceCommand(const char* verb, const std::string& instanceID);
  std::string friendly(const Error& e) const;

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<CommandRunner> runner_;
  Console& console_;
  VultrOptions options_;
  // Each answer keeps its own time: one failed sign-in check must not be renewed by the
  // availability probe that callers ask first.
  ProbeMemo available_;
  ProbeMemo authenticated_;
  std::string sshKeyID_;
  std::string sshKeyName_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;
  Clock now_ = [] { return std::chrono::steady_clock::now(); };
  KeptAnswer<PlanList> plans_{kPlanPricesAge};
};

std::shared_ptr<VultrProvider> NewVultrProvider(std::shared_ptr<db::DB> db);

// The cloud as the screens see it.
const CloudProfile& VultrProfile();
// The binding of the adapter (null for a null adapter): what the screens ask of this cloud.
std::shared_ptr<Binding> NewVultrBinding(std::shared_ptr<VultrProvider> adapter);

}  // namespace tarnwig::cloud
