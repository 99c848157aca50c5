#include "internal/ui/rent_providers.hpp"

#include "internal/cloud/cloud.hpp"

namespace tarnwig::ui {

Result<std::string> RentProvider::GetImageHyperVGeneration(const std::string&, const std::string&) {
  return platform::Fail("no Hyper-V generations on " + Cloud(), cloud::kNotSupported);
}

Result<std::vector<models::Offer>> RentProvider::ListOffersForImage(const std::string&, const std::string&) {
  return platform::Fail("no image-specific offers on " + Cloud(), cloud::kNotSupported);
}

std::shared_ptr<RentProvider> RentProviders::ForCloud(const std::string& cloud) const {
  if (cloud == models::kCloudAWS) return aws;
  if (cloud == models::kCloudAzure) return azure;
  if (cloud == models::kCloudGCP) return gcp;
  if (cloud == models::kCloudHetzner) return hetzner;
  if (cloud == models::kCloudVultr) return vultr;
  return nullptr;
}

namespace {

// One binding per adapter type; `regional` tells whether GetImages takes the region.
template <class P, bool regional>
class Binding : public RentProvider {
 public:
  Binding(std::shared_ptr<P> p, std::string cloud) : p_(std::move(p)), cloud_(std::move(cloud)) {}
  std::string Cloud() const override { return cloud_; }
  Result<std::vector<models::Region>> GetRegions() override { return p_->GetRegions(); }
  Result<std::vector<std::string>> GetImages(const std::string& region) override {
    if constexpr (regional) {
      return p_->GetImages(region);
    } else {
      return p_->GetImages();
    }
  }
  Result<std::vector<models::Offer>> ListOffers(const std::string& region) override { return p_->ListOffers(region); }
  Status ValidateImage(const std::string& image, const std::string& region) override {
    return p_->ValidateImage(image, region);
  }
  Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                   const std::string& size, const std::string& image, const std::string& script,
                   const std::vector<int>& ports) override {
    return p_->CreateBox(name, resourceGroup, region, size, image, script, ports);
  }

 protected:
  std::shared_ptr<P> p_;
  std::string cloud_;
};

class AzureRentBinding : public Binding<cloud::AzureProvider, true> {
 public:
  using Binding::Binding;
  Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& region) override {
    return p_->GetImageHyperVGeneration(image, region);
  }
  bool HasListOffersForImage() const override { return true; }
  Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region, const std::string& image) override {
    return p_->ListOffersForImage(region, image);
  }
};

template <class B, class P>
std::shared_ptr<RentProvider> bind(const std::shared_ptr<P>& p, const char* cloud) {
  if (!p) return nullptr;
  return std::make_shared<B>(p, cloud);
}

}  // namespace

RentProviders BindRentProviders(const Adapters& a) {
  RentProviders r;
  r.aws = bind<Binding<cloud::AWSProvider, true>>(a.aws, models::kCloudAWS);
  r.azure = bind<AzureRentBinding>(a.azure, models::kCloudAzure);
  r.gcp = bind<Binding<cloud::GCPProvider, false>>(a.gcp, models::kCloudGCP);
  r.hetzner = bind<Binding<cloud::HetznerProvider, false>>(a.hetzner, models::kCloudHetzner);
  r.vultr = bind<Binding<cloud::VultrProvider, false>>(a.vultr, models::kCloudVultr);
  return r;
}

}  // namespace tarnwig::ui
