// The GCP adapter: drives `gcloud` through its runner, reads its JSON, and prices offers
// from the billing catalogue (HTTPS, cached a week in a file). One instance for the whole
// run (NewGCPProvider), shared by every thread; cacheMu guards the caches and projectID.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/gcp/gcp_parse.hpp"
#include "internal/cloud/probe_memo.hpp"
#include "internal/cloud/binding.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/cloud/profile.hpp"
#include "internal/cloud/region_cache.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/http.hpp"

namespace tarnwig::cloud {

// The Compute Engine API's service name (service list filter, question, enable command).
inline constexpr const char* kGCPComputeService = "compute.googleapis.com";
// The billing catalogue's address; tests point the adapter elsewhere.
inline constexpr const char* kGCPBillingBaseURL = "https://cloudbilling.googleapis.com";
inline constexpr const char* kGCPBillingSKUPath = "/v1/services/6F81-5844-456A/skus";
inline constexpr const char* kGCPPriceFile = "gcp_pricing_cache.json";  // in the configuration folder

// A gcloud run: stdout for the readers; stderr only for the adapter's own checks (a
// partial aggregated list exits 0 and says so on stderr alone).
// Runs `gcloud` with empty stdin; logs "[GCP] CMD/OUT/STDERR/ERR|OK" lines. A run still
// going after `timeout` is killed and fails.
class RealGcloudRunner : public CommandRunner {
 public:
  explicit RealGcloudRunner(std::chrono::milliseconds timeout = std::chrono::minutes(10));
  CommandOutput Run(const std::vector<std::string>& args) override;
  CommandOutput RunWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit) override;

 private:
  std::chrono::milliseconds timeout_;
};

// Where gcloud puts its verb: after the group ("config get-value"), or after the resource
// under compute ("compute instances list").
// REQUIRES: words is not empty.
std::size_t GcloudVerbAt(const std::vector<std::string_view>& words);

class GCPProvider : public OfferProvider, public FreshOfferProvider {
 public:
  // db may be null (no answer cache, catalogue or offer costs). http null: the real client.
  GCPProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console = RealConsole(),
              std::shared_ptr<platform::HTTPClient> http = nullptr);
  GCPProvider(const GCPProvider&) = delete;
  GCPProvider& operator=(const GCPProvider&) = delete;

  std::string Name() const { return models::kCloudGCP; }
  bool IsInstalled() const;
  bool IsAuthenticated();  // remembered 60 s
  // Console sign-in (`gcloud auth login --no-browser` on the console).
  [[nodiscard]] Status Authenticate();
  [[nodiscard]] Result<std::string> GetCurrentProject();
  // Console dialogues of the start-up: choose the project, switch the Compute API on.
  [[nodiscard]] Status EnsureProjectConfigured();
  [[nodiscard]] Status EnsureComputeEnabled();
  void SetSSHKey(const std::string& publicKey);
  std::string ProjectID() const;

  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes(const std::string& projectID);
  // The vCPUs, RAM and cost that boxes listed before their offers were cached lack, from the
  // offers cached now (no tool run); true when any box changed.
  bool PriceFromCachedOffers(std::vector<models::Box>& boxes);
  // Told each time offers of a region are newly cached.
  OfferCacheSignal& OffersCached() { return offersCached_; }
  [[nodiscard]] Result<std::string> CreateBox(const std::string& name, const std::string& resourceGroup,
                                              const std::string& region, const std::string& size,
                                              const std::string& image, const std::string& script,
                                              const std::vector<int>& ports);
  [[nodiscard]] Status DeleteBox(const std::string& name, const std::string& zone);
  [[nodiscard]] Status PowerOn(const std::string& name, const std::string& zone);
  [[nodiscard]] Status PowerOff(const std::string& name, const std::string& zone);

  [[nodiscard]] Result<std::vector<models::Region>> GetRegions();
  [[nodiscard]] Result<std::vector<std::string>> GetImages();  // never fails
  [[nodiscard]] Status ValidateImage(const std::string& image, const std::string& region);
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region) override;
  [[nodiscard]] Result<std::vector<models::Offer>> listOffers(const std::string& region, bool fresh);

  // The zone whose machine types a region's offers come from (remembered for the run).
  [[nodiscard]] Result<std::string> zoneForRegion(const std::string& region);
  // The price table: the week-old file, else the whole catalogue fetched once at a time
  // in the process (callers arriving meanwhile take that fetch's result).
  [[nodiscard]] Result<gcp::PriceTable> fetchGCPPrices();

  void SetClockForTest(ProbeMemo::Clock clock);

 private:
  RegionCache regions_{"gcp:regions"};
  struct Cache {
    std::map<std::string, std::vector<models::Offer>> offers;
    std::map<std::string, std::string> zones;
  };

  [[nodiscard]] Result<std::vector<models::Offer>> liveOffers(const std::string& region);
  [[nodiscard]] Result<gcp::PriceTable> downloadPrices();
  [[nodiscard]] Status runInstanceCommand(const char* verb, const std::string& name, const std::string& zone,
                                          bool quiet, const char* errorText);
  // args plus "--project P" when a project is set.
  std::vector<std::string> withProject(std::vector<std::string> args) const;

  std::string projectID_;  // under cacheMu_
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<CommandRunner> runner_;
  Console& console_;
  std::shared_ptr<platform::HTTPClient> http_;
  std::string sshPublicKey_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;
  std::mutex zoneGatesMu_;
  std::map<std::string, std::shared_ptr<std::mutex>> zoneGates_;  // one lookup at a time per region
  ProbeMemo authenticated_;                                       // the last sign-in answer, 60 s
  OfferCacheSignal offersCached_;
};

std::shared_ptr<GCPProvider> NewGCPProvider(std::shared_ptr<db::DB> db);

// The cloud as the screens see it.
const CloudProfile& GCPProfile();
// The binding of the adapter (null for a null adapter): what the screens ask of this cloud.
std::shared_ptr<Binding> NewGCPBinding(std::shared_ptr<GCPProvider> adapter);

}  // namespace tarnwig::cloud
