// What every adapter's binding does the same way: the calls every adapter offers under the
// same name, bound as they are. Each adapter folder derives its binding from it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cloud/binding.hpp"

namespace tarnwig::cloud {

// An adapter's delete and power calls; each takes the two BoxCallArgs. An adapter whose
// calls are named otherwise specialises it in its own folder.
template <class P>
struct BoxCalls {
  static constexpr auto remove = &P::DeleteBox;
  static constexpr auto powerOn = &P::PowerOn;
  static constexpr auto powerOff = &P::PowerOff;
};

// What every adapter offers under the same name.
template <class P>
class AdapterBinding : public Binding {
 public:
  AdapterBinding(std::shared_ptr<P> p, const char* cloud, const char* label)
      : p_(std::move(p)), cloud_(cloud), label_(label) {}
  std::string Cloud() const override { return cloud_; }
  std::string Label() const override { return label_; }
  [[nodiscard]] Status Authenticate() override { return p_->Authenticate(); }
  [[nodiscard]] Result<std::vector<models::Region>> GetRegions() override { return p_->GetRegions(); }
  [[nodiscard]] Status ValidateImage(const std::string& image, const std::string& region) override {
    return p_->ValidateImage(image, region);
  }
  [[nodiscard]] Result<std::string> CreateBox(const std::string& name, const std::string& resourceGroup,
                                              const std::string& region, const std::string& size,
                                              const std::string& image, const std::string& script,
                                              const std::vector<int>& ports) override {
    return p_->CreateBox(name, resourceGroup, region, size, image, script, ports);
  }
  std::shared_ptr<OfferProvider> Offers() const override { return p_; }
  // AWS and Azure list images per region.
  [[nodiscard]] Result<std::vector<std::string>> GetImages(const std::string& region) override {
    if constexpr (requires { p_->GetImages(region); })
      return p_->GetImages(region);
    else
      return p_->GetImages();
  }
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string& region) override {
    return p_->ListOffers(region);
  }
  [[nodiscard]] Status Delete(const models::Box& b) override { return onBox(b, BoxCalls<P>::remove); }
  [[nodiscard]] Status PowerOn(const models::Box& b) override { return onBox(b, BoxCalls<P>::powerOn); }
  [[nodiscard]] Status PowerOff(const models::Box& b) override { return onBox(b, BoxCalls<P>::powerOff); }
  bool PriceFromCachedOffers(std::vector<models::Box>& boxes) override {
    if constexpr (requires { p_->PriceFromCachedOffers(boxes); })
      return p_->PriceFromCachedOffers(boxes);
    else
      return false;
  }
  void OnOffersCached(std::function<void()> fn) override {
    if constexpr (requires { p_->OffersCached(); }) p_->OffersCached().Listen(std::move(fn));
  }

 protected:
  [[nodiscard]] Status onBox(const models::Box& b, Status (P::*call)(const std::string&, const std::string&)) {
    BoxCallArgs a = CallArgs(b);
    return (*p_.*call)(a.first, a.second);
  }

  std::shared_ptr<P> p_;
  const char* cloud_;
  const char* label_;
};

}  // namespace tarnwig::cloud
