// The AWS adapter (`aws`). One instance for the whole run (NewAWSProvider), shared by
// every thread. This build has its record, runner and probes; the operations that reach
// the provider fail with kNotSupported until they are built.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/cloud/provider.hpp"
#include "internal/db/db.hpp"
#include "internal/models/models.hpp"

namespace tarnwig::cloud {

// Runs `aws` (AWS_PAGER empty, AWS_CLI_AUTO_PROMPT=off); output is stdout and stderr together.
class RealAWSRunner : public AWSCommandRunner {
 public:
  CommandOutput Run(const std::vector<std::string>& args) override;
};

class AWSProvider : public OfferProvider, public FreshOfferProvider {
 public:
  AWSProvider(std::shared_ptr<db::DB> db, std::shared_ptr<AWSCommandRunner> runner,
              Console& console = RealConsole());
  AWSProvider(const AWSProvider&) = delete;
  AWSProvider& operator=(const AWSProvider&) = delete;

  std::string Name() const { return models::kCloudAWS; }
  bool IsInstalled() const;
  bool IsAvailable();       // installed and IsAuthenticated
  bool IsAuthenticated();   // remembered 60 s
  Status Authenticate();
  Result<std::string> GetCurrentRegion();
  void SetSSHKey(const std::string& publicKey);

  Result<std::vector<models::Box>> ListBoxes(const std::string& unused = "");
  Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                   const std::string& size, const std::string& image, const std::string& script,
                   const std::vector<int>& ports);
  Status DeleteBoxByID(const std::string& instanceID, const std::string& zone);
  Status PowerOnByID(const std::string& instanceID, const std::string& zone);
  Status PowerOffByID(const std::string& instanceID, const std::string& zone);

  Result<std::vector<models::Region>> GetRegions();
  Result<std::vector<std::string>> GetImages(const std::string& region);
  Status ValidateImage(const std::string& image, const std::string& region);
  Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region) override;

 private:
  struct Cache {
    std::vector<models::Region> regions;
    std::map<std::string, std::vector<models::Offer>> offers;
    std::map<std::string, std::vector<std::string>> images;
    std::map<std::string, std::map<std::string, std::string>> imageAMIs;
    std::map<std::string, std::map<std::string, std::string>> imageArch;
    std::map<std::string, std::map<std::string, std::string>> imageNames;
    std::map<std::string, std::map<std::string, double>> prices;
    std::optional<bool> authenticated;
    std::chrono::steady_clock::time_point authCheckedAt{};
  };

  std::string region_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<AWSCommandRunner> runner_;
  Console& console_;
  std::string sshPublicKey_;
  std::string sshKeyName_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;
};

std::shared_ptr<AWSProvider> NewAWSProvider(std::shared_ptr<db::DB> db);

}  // namespace tarnwig::cloud
