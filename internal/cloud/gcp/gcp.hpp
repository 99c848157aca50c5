// The GCP adapter (`gcloud`). One instance for the whole run (NewGCPProvider), shared by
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

// Runs `gcloud`; output is standard output only.
class RealGcloudRunner : public CommandRunner {
 public:
  CommandOutput Run(const std::vector<std::string>& args) override;
};

class GCPProvider : public OfferProvider, public FreshOfferProvider {
 public:
  GCPProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner,
              Console& console = RealConsole());
  GCPProvider(const GCPProvider&) = delete;
  GCPProvider& operator=(const GCPProvider&) = delete;

  std::string Name() const { return models::kCloudGCP; }
  bool IsInstalled() const;
  bool IsAuthenticated();  // not remembered
  Status Authenticate();
  Result<std::string> GetCurrentProject();
  Status EnsureProjectConfigured();
  Status EnsureComputeEnabled();
  void SetSSHKey(const std::string& publicKey);

  Result<std::vector<models::Box>> ListBoxes(const std::string& projectID);
  Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                   const std::string& size, const std::string& image, const std::string& script,
                   const std::vector<int>& ports);
  Status DeleteBox(const std::string& name, const std::string& zone);
  Status PowerOn(const std::string& name, const std::string& zone);
  Status PowerOff(const std::string& name, const std::string& zone);

  Result<std::vector<models::Region>> GetRegions();
  Result<std::vector<std::string>> GetImages();
  Status ValidateImage(const std::string& image, const std::string& region);
  Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region) override;

 private:
  struct Cache {
    std::vector<models::Region> regions;
    std::map<std::string, std::vector<models::Offer>> offers;
    std::map<std::string, std::string> zones;
  };

  std::string projectID_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<CommandRunner> runner_;
  Console& console_;
  std::string sshPublicKey_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;
};

std::shared_ptr<GCPProvider> NewGCPProvider(std::shared_ptr<db::DB> db);

}  // namespace tarnwig::cloud
