// The Azure adapter: drives `az` through its command runner (standard output only, a short
// reason from the tool's error text on failure) and asks the public retail-price service
// over HTTPS. One instance for the whole run (NewAzureProvider), shared by every thread;
// cacheMu guards the subscription id and every cache. Everything the adapter logs goes to
// the daily Azure log (azLog), none of it to the activity log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/probe_memo.hpp"
#include "internal/cloud/binding.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/cloud/profile.hpp"
#include "internal/cloud/region_cache.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/platform/tasks.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/format.hpp"
#include "internal/platform/http.hpp"

namespace tarnwig::cloud {

// The parsed error text of one failed `az` run.
struct AzureError {
  std::string Code;
  std::string Message;
  std::map<std::string, std::string> Details;  // see extractDetailsFromMessage
};

// The error record of az's standard error: the last "Code:" (also after "Exception
// Details:") and the last "Message:"; none without a code.
std::optional<AzureError> ParseAzureError(std::string_view stderrText);
// Quota and size facts picked out of a message ("CurrentLimit", "Family", ...).
std::map<std::string, std::string> extractDetailsFromMessage(std::string_view message);

// Appends "[HH:MM:SS] [AZ] <message>\n" to <config>/logs/<YYYY-MM-DD>-azure.log in one
// write, control characters other than line feeds escaped as in the activity log; every
// failure is silent. Any thread.
void azLog(std::string_view message);

// Runs `az` with empty stdin; logs CMD/OUT/STDERR/OK/ERR to the Azure log. Returns the
// standard output; a failure's error is the process error with ": <code>" or
// ": <first ERROR: line>" appended when the tool said one.
CommandOutput runAzCommand(const std::vector<std::string>& args, std::chrono::milliseconds timeout);

class RealCommandRunner : public CommandRunner {
 public:
  // A run still going after `timeout` is killed and fails.
  explicit RealCommandRunner(std::chrono::milliseconds timeout = std::chrono::minutes(10),
                             std::shared_ptr<platform::TaskPool> pool = platform::Tasks());
  CommandOutput Run(const std::vector<std::string>& args) override;
  CommandOutput RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) override;
  // The child starts at once on a task of the pool; its lines are logged when it is taken.
  std::function<CommandOutput()> Begin(const std::vector<std::string>& args) override;

 private:
  std::chrono::milliseconds timeout_;
  std::shared_ptr<platform::TaskPool> pool_;
};

// Where az puts its verb: last, as it takes no positional arguments ("vm image list").
// REQUIRES: words is not empty.
std::size_t AzureVerbAt(const std::vector<std::string_view>& words);

struct AzureSubscription {
  std::string ID;
  std::string Name;
  bool IsDefault = false;
  std::string State;
  std::string TenantID;
};

// USD per hour; 0 when there is none.
struct AzurePrice {
  double OnDemand = 0;
  double Spot = 0;
  bool operator==(const AzurePrice&) const = default;
};

// The retail-price service (the path and query are fixed by the adapter).
inline constexpr const char* kAzurePricesHost = "https://prices.azure.com";
// The help page named at the end of the generation-2 refusal.
inline constexpr const char* kAzureGen2HelpURL = "https://learn.microsoft.com/azure/virtual-machines/generation-2";
inline constexpr const char* kAzureAdminUser = "azureuser";
// The one ARM size test (quick rent, the wizard, offers and CreateBox), case ignored: "_"
// and the vCPU digits are dropped (digits after a "v" are the version and stay) before
// looking for "dpsv5", "epsv5" or "dplsv5", so "Standard_D2ps_v5" counts.
bool isAzureARMSize(std::string_view size);
// An image is ARM when it names "(ARM)" or "arm64" (with case).
bool isAzureARMImage(std::string_view image);
// False for "standard_a...(_v2)" and "basic_a..." sizes, case ignored.
bool vmSizeSupportsGen2(std::string_view size);
// Box names: letters, digits and "-", starting with a letter or digit, at most 64.
bool ValidAzureBoxName(std::string_view name);
// Monthly USD estimate from the size family's per-vCPU and per-GB hourly rates.
double estimateAzurePrice(std::string_view size, std::int64_t vcpu, double ramGb);
// True when the joined names mention "spot" or "low priority", case ignored.
bool isSpotLikeAzurePrice(std::string_view productName, std::string_view skuName, std::string_view meterName);

// The resource group of an Azure box: its own, or kDefaultAzureResourceGroup.
std::string AzureGroupOf(const models::Box& box);
// Whether deleting an Azure box deletes its whole resource group (the listing found the
// group marked as this program's own); otherwise only the VM goes.
bool AzureDeletesGroup(const models::Box& box);

class AzureProvider : public OfferProvider, public FreshOfferProvider, public SharedOfferProvider {
 public:
  // db may be null (no answer cache, no catalogue); http null: prices are never asked.
  // probeRunner runs the sign-in probe; null uses runner.
  AzureProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner,
                std::shared_ptr<platform::HTTPClient> http = nullptr, Console& console = RealConsole(),
                std::shared_ptr<CommandRunner> probeRunner = nullptr);
  AzureProvider(const AzureProvider&) = delete;
  AzureProvider& operator=(const AzureProvider&) = delete;

  std::string Name() const { return models::kCloudAzure; }
  bool IsInstalled() const;
  // `account show --query id -o tsv` succeeds; remembered 60 s.
  bool IsAuthenticated();
  // Device-code sign-in on the console.
  [[nodiscard]] Status Authenticate();
  [[nodiscard]] Result<AzureSubscription> GetCurrentSubscription();
  [[nodiscard]] Status SetSubscription(const std::string& id);
  std::string SubscriptionID() const;
  void SetSSHKey(const std::string& publicKey);
  void SetClockForTest(ProbeMemo::Clock clock);

  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes(const std::string& subscriptionID);
  // The RAM and cost (in place of the estimate) that boxes listed before their size's offer
  // was cached lack, from the offers cached now (no tool run); true when any box changed.
  bool PriceFromCachedOffers(std::vector<models::Box>& boxes);
  // Told each time offers of a location are newly cached.
  OfferCacheSignal& OffersCached() { return offersCached_; }
  [[nodiscard]] Result<std::string> CreateBox(const std::string& name, const std::string& resourceGroup,
                                              const std::string& location, const std::string& size,
                                              const std::string& image, const std::string& script,
                                              const std::vector<int>& ports);
  // Deletes the whole resource group without waiting when it carries the ManagedBy=TARNWIG
  // mark (asked of the tool first), else the VM alone (DeleteVM).
  [[nodiscard]] Status DeleteBox(const std::string& name, const std::string& resourceGroup);
  // Deletes the VM and waits for it; its resource group and the rest in it stay.
  [[nodiscard]] Status DeleteVM(const std::string& name, const std::string& resourceGroup);
  [[nodiscard]] Status PowerOn(const std::string& name, const std::string& resourceGroup);
  [[nodiscard]] Status PowerOff(const std::string& name, const std::string& resourceGroup);
  [[nodiscard]] Status ResizeBox(const std::string& name, const std::string& resourceGroup, const std::string& size);

  [[nodiscard]] Result<std::vector<models::Region>> GetRegions();
  [[nodiscard]] Result<std::vector<std::string>> GetImages(const std::string& location);
  [[nodiscard]] Status ValidateImage(const std::string& image, const std::string& location);
  // At most 100 size names of the location (the usual families first).
  [[nodiscard]] Result<std::vector<std::string>> GetVMSizes(const std::string& location);
  [[nodiscard]] Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& location);
  [[nodiscard]] Status validateHyperVGeneration(const std::string& size, const std::string& image,
                                                const std::string& location);

  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& location) override;
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersFresh(const std::string& location) override;
  // The sizes that can run the image (its Hyper-V generation).
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersForImage(const std::string& location,
                                                                      const std::string& image);
  // The list ListOffers copies, as the adapter keeps it.
  [[nodiscard]] Result<std::shared_ptr<const std::vector<models::Offer>>> ListOffersShared(
      const std::string& location) override;
  [[nodiscard]] Result<std::vector<models::Offer>> listOffers(const std::string& location, bool fresh,
                                                              const std::string& image);
  std::vector<models::Offer> filterOffersByImage(std::vector<models::Offer> offers, const std::string& image,
                                                 const std::string& location);
  // Size name -> price of the location; empty when the service fails (nothing stored then).
  std::map<std::string, AzurePrice> fetchPrices(const std::string& location);

 private:
  RegionCache regions_{"azure:regions"};
  struct Cache {
    std::map<std::string, std::vector<std::string>> sizes;
    std::map<std::string, std::vector<std::string>> images;
    std::map<std::string, std::shared_ptr<const std::vector<models::Offer>>> offers;  // each replaced whole
    std::optional<std::map<std::string, std::map<std::string, AzurePrice>>> prices;   // made on first use
    // Lower-cased resource group -> carries the ManagedBy=TARNWIG mark, in the current
    // subscription (cleared when it changes).
    std::map<std::string, bool> groupMarks;
    // (subscription, lower-cased resource group) -> when this program's `group delete` of
    // it was accepted. Azure goes on listing the group's VMs while it deletes them: they are
    // left out until a group list begun after that shows the group no longer "Deleting".
    std::map<std::pair<std::string, std::string>, RunMark> deleting;
  };
  std::atomic<bool> groupsBegun_{false};  // the run's first listing started `group list` early
  struct Prices {
    std::map<std::string, AzurePrice> map;
    bool failed = false;  // the service did not answer usefully; nothing was stored
  };

  Prices pricesOf(const std::string& location);
  // The location's offers: remembered, else from the answer cache, else live (kept only
  // when keepLive; a list for one image is not the location's list).
  [[nodiscard]] Result<std::shared_ptr<const std::vector<models::Offer>>> sharedOffers(const std::string& location,
                                                                                       bool fresh, bool keepLive);
  [[nodiscard]] Result<std::vector<models::Offer>> liveOffers(const std::string& location, bool& pricesFailed);
  // Whether the location's stored offers were priced while the price service failed.
  bool storedUnpriced(const std::string& loc);
  // Stores the location's offers with their mark (db_ present).
  void storeOffers(const std::string& loc, const std::vector<models::Offer>& offers, bool unpriced);
  [[nodiscard]] Status ensureResourceGroup(const std::string& group, const std::string& location);
  // Sets ResourceGroupMarked of each box, asking `group list` only for groups not seen yet
  // or being deleted by this program, whose VMs it leaves out; `begun` is that list when it
  // was started beside the VM list, at `begunAt`.
  void markGroups(std::vector<models::Box>& boxes, std::function<CommandOutput()> begun = nullptr, RunMark begunAt = 0);
  // Ends the deletions a group list begun at listedAt settles (the group is back, or gone
  // with its VMs) and drops the VMs of the groups still being deleted; states null: no list.
  void settleDeletions(std::vector<models::Box>& boxes, const std::map<std::string, std::string>* states,
                       RunMark listedAt);
  void rememberGroupMark(const std::string& group, bool marked);
  [[nodiscard]] Status deleteVM(const std::string& name, const std::string& resourceGroup);
  [[nodiscard]] Status runVMCommand(const char* verb, const std::string& name, const std::string& resourceGroup,
                                    platform::FormatString<std::string, std::string> startLog,
                                    platform::FormatString<std::string> failLog, const char* failText,
                                    platform::FormatString<std::string> okLog);

  std::string subscriptionID_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<CommandRunner> runner_;
  std::shared_ptr<CommandRunner> probeRunner_;
  std::shared_ptr<platform::HTTPClient> http_;
  Console& console_;
  std::string sshPublicKey_;
  mutable std::shared_mutex cacheMu_;
  std::mutex storeMu_;  // a stored offer list and its mark change together
  OfferCacheSignal offersCached_;
  Cache cache_;
  ProbeMemo authenticated_;  // the last sign-in answer, 60 s
};

std::shared_ptr<AzureProvider> NewAzureProvider(std::shared_ptr<db::DB> db);

// The cloud as the screens see it.
const CloudProfile& AzureProfile();
// The binding of the adapter (null for a null adapter): what the screens ask of this cloud.
std::shared_ptr<Binding> NewAzureBinding(std::shared_ptr<AzureProvider> adapter);

}  // namespace tarnwig::cloud
