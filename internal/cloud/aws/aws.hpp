// The AWS adapter: drives `aws` through its command runner and reads its JSON and text.
// One instance for the whole run (NewAWSProvider), shared by every thread; cacheMu guards
// every member of the cache (regions, images, prices, offers, the boxes last listed, the
// sign-in answer) and is never held while a tool runs or the database is used. Background
// price fetches and the per-region fan-outs run on tasks of its pool, at most three price
// fetches at once; the destructor waits for the price fetches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/probe_memo.hpp"
#include "internal/cloud/binding.hpp"
#include "internal/cloud/profile.hpp"
#include "internal/cloud/region_cache.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

// The command every `aws` run is built from: the tool by name, then the inherited
// environment with AWS_PAGER= and AWS_CLI_AUTO_PROMPT=off last, so they win.
platform::RunOptions newAWSCommand(const std::vector<std::string>& args);

// Runs `aws`: answers are its standard output alone (a warning on stderr must not spoil a
// list or the key file); the log keeps both streams. The error is the process's own.
class RealAWSRunner : public CommandRunner {
 public:
  explicit RealAWSRunner(std::chrono::milliseconds timeout = std::chrono::minutes(10));
  CommandOutput Run(const std::vector<std::string>& args) override;
  CommandOutput RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) override;

 private:
  std::chrono::milliseconds timeout_;
};

// Where aws puts its verb: after the service ("ec2 describe-instances", "configure get").
// REQUIRES: words is not empty.
std::size_t AWSVerbAt(const std::vector<std::string_view>& words);

// Sends the pasted sign-in call-back to the tool's own listener: plain http on 127.0.0.1,
// ::1 or localhost only, no proxy, no redirect, 5 s for the whole exchange.
[[nodiscard]] Status submitAWSCallback(const std::string& url);

// One row of the image catalogue: a display name resolved per region to the newest image.
struct AWSImageInfo {
  const char* name;
  const char* owner;
  const char* pattern;
  const char* arch;
};
extern const std::vector<AWSImageInfo> kAWSImageCatalog;

class AWSProvider : public OfferProvider, public FreshOfferProvider {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Runs a background task; the default starts it on the pool.
  using TaskStarter = std::function<void(std::function<void()>)>;
  using LoginStarter = std::function<Result<std::unique_ptr<platform::StreamingChild>>(const platform::RunOptions&)>;

  // db may be null (no answer cache, no image catalogue).
  AWSProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console = RealConsole(),
              std::shared_ptr<platform::TaskPool> pool = platform::Tasks());
  ~AWSProvider() override;
  AWSProvider(const AWSProvider&) = delete;
  AWSProvider& operator=(const AWSProvider&) = delete;

  std::string Name() const { return models::kCloudAWS; }
  bool IsInstalled() const;
  bool IsAvailable();                   // installed and IsAuthenticated
  bool IsAuthenticated();               // remembered 60 s
  [[nodiscard]] Status Authenticate();  // console dialogue, before the terminal UI
  // The browser sign-in of `aws login` (version 2 of the tool).
  [[nodiscard]] Status authenticateWithLogin();
  // The configured region, else AWS_DEFAULT_REGION, else "us-east-1"; never fails.
  [[nodiscard]] Result<std::string> GetCurrentRegion();
  void SetSSHKey(const std::string& publicKey);

  // Every region's instances; fails only when every region failed. A region that did not
  // answer (it failed, or the built-in list left it out) gives the boxes it last listed,
  // each with the run mark of the listing that read it (ListedAt); never one that
  // DeleteBoxByID terminated.
  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes(const std::string& unused = "");
  // The new instance's ID, empty when the tool's answer lacks it.
  [[nodiscard]] Result<std::string> CreateBox(const std::string& name, const std::string& resourceGroup,
                                              const std::string& region, const std::string& size,
                                              const std::string& image, const std::string& script,
                                              const std::vector<int>& ports);
  [[nodiscard]] Status DeleteBoxByID(const std::string& instanceID, const std::string& zone);
  [[nodiscard]] Status PowerOnByID(const std::string& instanceID, const std::string& zone);
  [[nodiscard]] Status PowerOffByID(const std::string& instanceID, const std::string& zone);

  [[nodiscard]] Result<std::vector<models::Region>> GetRegions();
  [[nodiscard]] Result<std::vector<std::string>> GetImages(const std::string& region);
  [[nodiscard]] Status ValidateImage(const std::string& image, const std::string& region);
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region) override;

  // The key pair name this creation in region uses (compared with the user's key).
  [[nodiscard]] Result<std::string> EnsureKeyPair(const std::string& region);
  [[nodiscard]] Result<std::string> EnsureSecurityGroup(const std::string& region, const std::vector<int>& ports);
  [[nodiscard]] Result<std::string> GetAMIArchitecture(const std::string& id, const std::string& region);
  std::string findEquivalentImage(const std::string& name, const std::string& arch);
  std::string GetLatestAMI(const std::string& region, const std::string& owner, const std::string& pattern);

  [[nodiscard]] Result<std::vector<models::Box>> listBoxesInRegion(const std::string& region);
  std::map<std::string, aws::InstanceSpec> fetchInstanceTypeSpecs(const std::string& region,
                                                                  const std::vector<std::string>& types);
  std::map<std::string, std::string> GetImageNamesForIDs(const std::string& region,
                                                         const std::vector<std::string>& ids);
  std::string detectSSHUser(const std::string& imageID, const std::string& region);

  [[nodiscard]] Result<std::vector<models::Offer>> listOffers(const std::string& region, bool fresh);
  // The region's price map; estimates at first use, with one background fetch queued.
  std::shared_ptr<const aws::PriceMap> fetchPrices(const std::string& region);
  void fetchPricesFromAPI(const std::string& region);

  // Test seams.
  void SetClockForTest(Clock clock);
  void SetTaskStarterForTest(TaskStarter starter);
  // Starts the sign-in child instead of `aws login`, with shorter waits for the address
  // and after the call-back.
  void SetLoginForTest(LoginStarter starter, std::chrono::milliseconds urlWait, std::chrono::milliseconds callbackWait);
  // Blocks until no background price fetch is queued or running.
  void WaitForPriceFetches();

  static constexpr int kRegionSlots = 5;
  static constexpr int kImageLookups = 4;
  static constexpr int kPriceFetchSlots = 3;

 private:
  RegionCache regions_{"aws:regions"};
  struct Cache {
    std::map<std::string, std::vector<models::Offer>> offers;
    std::map<std::string, std::vector<std::string>> images;
    std::map<std::string, std::map<std::string, std::string>> imageAMIs;
    std::map<std::string, std::map<std::string, std::string>> imageArch;
    std::map<std::string, std::map<std::string, std::string>> imageNames;
    std::map<std::string, std::shared_ptr<const aws::PriceMap>> prices;  // replaced whole
    std::map<std::string, std::vector<models::Box>> listed;              // per region, its last boxes
    std::set<std::string> deleted;  // ids this adapter terminated: never kept for a region
  };

  [[nodiscard]] Result<std::vector<models::Offer>> liveOffers(const std::string& region);
  [[nodiscard]] Status runInstanceCommand(const char* what, const char* verb, const std::string& id,
                                          const std::string& zone);
  [[nodiscard]] Status ensureAWSRegionConfigured();
  void queuePriceFetch(const std::string& region);
  void priceWorker();
  void forgetAuth();

  std::string region_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<CommandRunner> runner_;
  Console& console_;
  ProbeMemo authenticated_;  // the last sign-in answer, 60 s
  std::string sshPublicKey_;
  std::string sshKeyName_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;

  // The background price fetches: a queue worked by at most kPriceFetchSlots tasks.
  std::mutex fetchMu_;
  std::condition_variable fetchIdle_;
  std::deque<std::string> fetchQueue_;
  int fetchWorkers_ = 0;
  std::shared_ptr<platform::TaskPool> pool_;
  TaskStarter startTask_;
  LoginStarter startLogin_;
  std::chrono::milliseconds loginURLWait_ = std::chrono::seconds(50);
  std::chrono::milliseconds loginCallbackWait_ = std::chrono::seconds(30);
};

std::shared_ptr<AWSProvider> NewAWSProvider(std::shared_ptr<db::DB> db);

// The cloud as the screens see it.
const CloudProfile& AWSProfile();
// The binding of the adapter (null for a null adapter): what the screens ask of this cloud.
std::shared_ptr<Binding> NewAWSBinding(std::shared_ptr<AWSProvider> adapter);

}  // namespace tarnwig::cloud
