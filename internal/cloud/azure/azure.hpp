// The Azure adapter (`az`). One instance for the whole run (NewAzureProvider), shared by
// every thread. This build has its record, runner and probe; the operations that reach
// the provider fail with kNotSupported until they are built.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/cloud/provider.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"

namespace tarnwig::cloud {

// Runs `az`; output is standard output only.
class RealCommandRunner : public CommandRunner {
 public:
  CommandOutput Run(const std::vector<std::string>& args) override;
};

struct AzureSubscription {
  std::string ID;
  std::string Name;
  bool IsDefault = false;
  std::string State;
  std::string TenantID;
};

struct azurePrice {
  double PricePerHour = 0;
  double SpotPricePerHour = 0;
};

class AzureProvider : public OfferProvider, public FreshOfferProvider, public ImageOfferProvider {
 public:
  AzureProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner,
                Console& console = RealConsole());
  AzureProvider(const AzureProvider&) = delete;
  AzureProvider& operator=(const AzureProvider&) = delete;

  std::string Name() const { return models::kCloudAzure; }
  bool IsInstalled() const;
  bool IsAuthenticated();  // not remembered
  Status Authenticate();
  Result<AzureSubscription> GetCurrentSubscription();
  Status SetSubscription(const std::string& id);
  void SetSSHKey(const std::string& publicKey);
  // The runner itself (the console start-up probes through it).
  CommandRunner& Runner() { return *runner_; }

  Result<std::vector<models::Box>> ListBoxes(const std::string& subscriptionID);
  Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& location,
                   const std::string& size, const std::string& image, const std::string& script,
                   const std::vector<int>& ports);
  Status DeleteBox(const std::string& name, const std::string& resourceGroup);
  Status PowerOn(const std::string& name, const std::string& resourceGroup);
  Status PowerOff(const std::string& name, const std::string& resourceGroup);
  Status ResizeBox(const std::string& name, const std::string& resourceGroup, const std::string& size);

  Result<std::vector<models::Region>> GetRegions();
  Result<std::vector<std::string>> GetImages(const std::string& location);
  Status ValidateImage(const std::string& image, const std::string& location);
  Result<std::vector<std::string>> GetVMSizes(const std::string& location);
  Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& location);
  Result<std::vector<models::Offer>> ListOffers(const std::string& location) override;
  Result<std::vector<models::Offer>> ListOffersFresh(const std::string& location) override;
  Result<std::vector<models::Offer>> ListOffersForImage(const std::string& location,
                                                        const std::string& image) override;

 private:
  struct Cache {
    std::vector<models::Region> regions;
    std::map<std::string, std::vector<std::string>> sizes;
    std::map<std::string, std::vector<std::string>> images;
    std::map<std::string, std::vector<models::Offer>> offers;
    std::map<std::string, std::map<std::string, azurePrice>> prices;
  };

  std::string subscriptionID_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<CommandRunner> runner_;
  Console& console_;
  std::string sshPublicKey_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;
};

std::shared_ptr<AzureProvider> NewAzureProvider(std::shared_ptr<db::DB> db);

}  // namespace tarnwig::cloud
