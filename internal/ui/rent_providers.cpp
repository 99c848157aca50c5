#include "internal/ui/rent_providers.hpp"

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

class Bound : public RentProvider {
 public:
  explicit Bound(std::shared_ptr<cloud::Binding> b) : b_(std::move(b)) {}
  std::string Cloud() const override { return b_->Cloud(); }
  Result<std::vector<models::Region>> GetRegions() override { return b_->GetRegions(); }
  Result<std::vector<std::string>> GetImages(const std::string& region) override { return b_->GetImages(region); }
  Result<std::vector<models::Offer>> ListOffers(const std::string& region) override {
    return b_->Offers()->ListOffers(region);
  }
  Status ValidateImage(const std::string& image, const std::string& region) override {
    return b_->ValidateImage(image, region);
  }
  Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                   const std::string& size, const std::string& image, const std::string& script,
                   const std::vector<int>& ports) override {
    return b_->CreateBox(name, resourceGroup, region, size, image, script, ports);
  }
  Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& region) override {
    return b_->GetImageHyperVGeneration(image, region);
  }
  bool HasListOffersForImage() const override { return b_->HasListOffersForImage(); }
  Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region, const std::string& image) override {
    return b_->ListOffersForImage(region, image);
  }

 private:
  std::shared_ptr<cloud::Binding> b_;
};

std::shared_ptr<RentProvider> bound(std::shared_ptr<cloud::Binding> b) {
  return b ? std::make_shared<Bound>(std::move(b)) : nullptr;
}

}  // namespace

RentProviders BindRentProviders(const cloud::Adapters& adapters) {
  cloud::Bindings b = cloud::Bind(adapters);
  return {bound(b.aws), bound(b.azure), bound(b.gcp), bound(b.hetzner), bound(b.vultr)};
}

}  // namespace tarnwig::ui
