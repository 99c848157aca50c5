// What renting needs of each cloud, behind one small interface, so the quick-rent form
// and the wizard treat the five clouds alike and tests can use fakes. BindRentProviders
// serves it from the clouds' bindings. Every method may be called from any thread (the
// adapters guard their own caches).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/ui/providers.hpp"

namespace tarnwig::ui {

class RentProvider {
 public:
  virtual ~RentProvider() = default;
  // "aws", "azure", "gcp", "hetzner" or "vultr".
  virtual std::string Cloud() const = 0;
  virtual Result<std::vector<models::Region>> GetRegions() = 0;
  // Image names; region is read by AWS and Azure only.
  virtual Result<std::vector<std::string>> GetImages(const std::string& region) = 0;
  virtual Result<std::vector<models::Offer>> ListOffers(const std::string& region) = 0;
  virtual Status ValidateImage(const std::string& image, const std::string& region) = 0;
  virtual Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                           const std::string& size, const std::string& image, const std::string& script,
                           const std::vector<int>& ports) = 0;
  // Azure: the image's Hyper-V generation ("V1", "V2"); others fail.
  virtual Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& region);
  // Whether ListOffersForImage exists for this cloud (Azure).
  virtual bool HasListOffersForImage() const { return false; }
  virtual Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region, const std::string& image);
};

// The rent view of the five adapters; a null slot is an absent adapter.
struct RentProviders {
  std::shared_ptr<RentProvider> aws, azure, gcp, hetzner, vultr;
  // The provider of a cloud id, or null.
  std::shared_ptr<RentProvider> ForCloud(const std::string& cloud) const;
};

RentProviders BindRentProviders(const cloud::Adapters& adapters);

}  // namespace tarnwig::ui
