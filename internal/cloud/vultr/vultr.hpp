// The Vultr adapter (`vultr-cli`). One instance for the whole run (NewVultrProvider), shared
// by every thread. This build has its record, runner and probes; the operations that reach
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

// Runs `vultr-cli`; output is stdout and stderr together.
class RealVultrCommandRunner : public VultrCommandRunner {
 public:
  CommandOutput Run(const std::vector<std::string>& args) override;
};

class VultrProvider : public OfferProvider, public FreshOfferProvider {
 public:
  VultrProvider(std::shared_ptr<db::DB> db, std::shared_ptr<VultrCommandRunner> runner,
                Console& console = RealConsole());
  VultrProvider(const VultrProvider&) = delete;
  VultrProvider& operator=(const VultrProvider&) = delete;

  bool IsInstalled() const;
  bool IsAvailable();      // installed and the account answers; remembered 60 s
  bool IsAuthenticated();  // remembered 60 s
  Status Authenticate();
  Status EnsureSSHKey(const std::string& name, const std::string& publicKey);

  Result<std::vector<models::Box>> ListBoxes();
  Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                   const std::string& size, const std::string& image, const std::string& script,
                   const std::vector<int>& ports);
  Status DeleteBox(const std::string& name, const std::string& instanceID);
  Status PowerOn(const std::string& name, const std::string& instanceID);
  Status PowerOff(const std::string& name, const std::string& instanceID);

  Result<std::vector<models::Region>> GetRegions();
  Result<std::vector<std::string>> GetImages();
  Status ValidateImage(const std::string& image, const std::string& region);
  Result<std::string> GetOSID(const std::string& image);
  Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region) override;

 private:
  struct Cache {
    std::vector<models::Region> regions;
    std::map<std::string, std::vector<models::Offer>> offers;
    std::optional<bool> available;
    std::optional<bool> authenticated;
    std::chrono::steady_clock::time_point checkedAt{};
  };

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<VultrCommandRunner> runner_;
  Console& console_;
  std::string sshKeyID_;
  std::string sshKeyName_;
  mutable std::shared_mutex cacheMu_;
  Cache cache_;
};

std::shared_ptr<VultrProvider> NewVultrProvider(std::shared_ptr<db::DB> db);

}  // namespace tarnwig::cloud
